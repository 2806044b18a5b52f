// The directory model: entries, sub-directories, the thumbnail layout
// cache and the tag lists that carry a picture's tags between files.
#include "exif/TagDirectory.h"

#include <algorithm>
#include <new>

bool IsSubDirectoryTag(uint32_t tag) {
  for (uint32_t t : SubDirectoryTags) {
    if (t >= tag) return t == tag;
  }
  return false;
}

// Rejects negative sizes and component counts outside 1 to 4, and turns a failed allocation into
// kExifNoSegment as well. The size fields change only after the buffer exists. Component i's
// sample at (x, y) is first + y * rowStride + x * sampleStride: for c = 3 and w = 10, the
// rowStride is 30, the sampleStride is 3, and comp[1].first is data + 1.
ExifResult ThumbnailImage::Allocate(int32_t w, int32_t h, uint16_t c) {
  if (w < 0 || h < 0 || c == 0 || c > 4) return kExifNoSegment;
  try {
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * c, 0);
  } catch (const std::bad_alloc&) {
    return kExifNoSegment;
  }
  components = c;
  width = w;
  height = h;
  for (uint16_t i = 0; i < 4; ++i) {
    comp[i] = Component{};
    if (i < c) {
      comp[i].sampleStride = c;
      comp[i].rowStride = static_cast<int64_t>(c) * w;
      // An empty picture has no buffer to point into.
      comp[i].first = pixels.empty() ? nullptr : pixels.data() + i;
    }
  }
  return kExifOk;
}

// ---- structure cache --------------------------------------------------------

namespace {
struct SlotInfo {
  uint32_t tag;
  enum Kind { kU32, kU16, kU16Vec, kU16Any, kU32Any } kind;
};
// The order must follow StructureTagCache::Slot, because a slot's index is its enum value: 256 is
// kWidth, 284 is kPlanar, 273 is kStripOffsets, and so on.
constexpr SlotInfo kSlots[StructureTagCache::kSlotCount] = {
    {256, SlotInfo::kU32},    {257, SlotInfo::kU32},    {262, SlotInfo::kU16},
    {284, SlotInfo::kU16},    {277, SlotInfo::kU16},    {278, SlotInfo::kU32},
    {259, SlotInfo::kU16},    {513, SlotInfo::kU32},    {514, SlotInfo::kU32},
    // Bits per sample and subsampling are vectors in colour thumbnails; a
    // grey thumbnail has one value, which is kept too.
    {530, SlotInfo::kU16Any}, {258, SlotInfo::kU16Any}, {273, SlotInfo::kU32Any},
    {279, SlotInfo::kU32Any},
};
}  // namespace

int StructureTagCache::SlotOf(uint32_t tag) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (kSlots[i].tag == tag) return i;
  }
  return -1;
}

// Keeps the pointer only when the entry's dynamic type fits the slot's kind. Otherwise the slot is
// emptied and First returns its fallback: a width stored as a single SHORT (ExifEntryU16) leaves
// kWidth empty, so RowBytes sees width 0. Every change to entries_ must pass through here so that
// no slot points at a freed entry.
void StructureTagCache::Refresh(uint32_t tag, ExifTagEntry* entry) {
  const int s = SlotOf(tag);
  if (s < 0) return;
  ExifTagEntry* keep = nullptr;
  if (entry != nullptr) {
    switch (kSlots[s].kind) {
      case SlotInfo::kU32: keep = dynamic_cast<ExifEntryU32*>(entry) ? entry : nullptr; break;
      case SlotInfo::kU16: keep = dynamic_cast<ExifEntryU16*>(entry) ? entry : nullptr; break;
      case SlotInfo::kU16Vec: keep = dynamic_cast<ExifEntryU16Vec*>(entry) ? entry : nullptr; break;
      case SlotInfo::kU16Any:
        keep = (dynamic_cast<ExifEntryU16Vec*>(entry) || dynamic_cast<ExifEntryU16*>(entry)) ? entry : nullptr;
        break;
      case SlotInfo::kU32Any:
        keep = (dynamic_cast<ExifEntryU32Vec*>(entry) || dynamic_cast<ExifEntryU32*>(entry)) ? entry : nullptr;
        break;
    }
  }
  slot[s] = keep;
}

// Vector kinds give their first element, so BitsPerSample [8,8,8] yields 8. The int64 value is
// truncated to 32 bits.
uint32_t StructureTagCache::First(Slot s, uint32_t fallback) const {
  if (slot[s] == nullptr) return fallback;
  const std::vector<int64_t> v = slot[s]->Integers();
  return v.empty() ? fallback : static_cast<uint32_t>(v[0]);
}

// ---- directory --------------------------------------------------------------

TagDirectory::TagDirectory(uint32_t ownTag, uint16_t index, int64_t position, int64_t base,
                           DirectoryReadState* readState, TagDirectory* parent)
    : position_(position), base_(base), ownTag_(ownTag), index_(index), readState_(readState),
      parent_(parent) {}

TagDirectory::~TagDirectory() { Clear(); }

// Counts the parent links, so a top directory has depth 0.
int TagDirectory::Depth() const {
  int d = 0;
  for (const TagDirectory* p = parent_; p != nullptr; p = p->parent_) ++d;
  return d;
}

ExifTagEntry* TagDirectory::GetEntry(uint32_t tag) const {
  auto it = entries_.find(tag);
  return it == entries_.end() ? nullptr : it->second.get();
}

// The old entry goes first, and with it its sub-directories and its cache slot. Only a LONG scalar
// or a LONG vector under a pointer tag builds sub-directories, one empty directory per offset.
void TagDirectory::SetEntry(std::unique_ptr<ExifTagEntry> entry) {
  if (!entry) return;
  const uint32_t tag = entry->Tag();
  RemoveEntry(tag);
  ExifTagEntry* e = entry.get();
  entries_[tag] = std::move(entry);
  if (IsSubDirectoryTag(tag)) {
    std::vector<uint32_t> offsets;
    if (auto* one = dynamic_cast<ExifEntryU32*>(e)) offsets.push_back(one->Value());
    else if (auto* many = dynamic_cast<ExifEntryU32Vec*>(e)) offsets = many->Value();
    // Sub-directories of a read are bounded in depth and number so that a
    // hostile segment cannot nest or fan out without end.
    const bool reading = readState_ != nullptr;
    // A read stops nesting beyond kMaxDepth by giving this tag no sub-directories at all.
    if (reading && Depth() + 1 > DirectoryReadLimits::kMaxDepth) offsets.clear();
    for (size_t i = 0; i < offsets.size() && i <= 0xFFFF; ++i) {
      // The counter rises in AddSubDirectory. The i <= 0xFFFF bound keeps the index within
      // uint16_t.
      if (reading && readState_->directories >= DirectoryReadLimits::kMaxDirectories) break;
      auto dir = std::make_unique<TagDirectory>(tag, static_cast<uint16_t>(i), base_ + offsets[i], base_,
                                                readState_, this);
      // If another directory of this segment was already read at this position, it is refused and
      // the new one is destroyed here. That stops an offset loop.
      AddSubDirectory(std::move(dir));
    }
  }
  cache_.Refresh(tag, e);
}

// The slot is cleared before the entry is freed. Every sub-directory under the tag goes with the
// entry.
bool TagDirectory::RemoveEntry(uint32_t tag) {
  auto it = entries_.find(tag);
  if (it == entries_.end()) return false;
  cache_.Refresh(tag, nullptr);
  auto sub = subdirs_.find(tag);
  if (sub != subdirs_.end()) subdirs_.erase(sub);  // each directory clears itself
  entries_.erase(it);
  return true;
}

// The output is emptied even when the tag has no sub-directories.
bool TagDirectory::GetSubDirectories(uint32_t tag, std::vector<TagDirectory*>* out) const {
  out->clear();
  auto it = subdirs_.find(tag);
  if (it == subdirs_.end()) return false;
  for (const auto& d : it->second) out->push_back(d.get());
  return true;
}

// During a read, a position is accepted once per segment and counted toward kMaxDirectories.
// Outside a read, nothing is checked.
ExifResult TagDirectory::AddSubDirectory(std::unique_ptr<TagDirectory> dir) {
  if (readState_ != nullptr) {
    if (readState_->offsets.count(dir->position_)) return kExifNotDone;
    readState_->offsets[dir->position_] = dir.get();
    ++readState_->directories;
  }
  subdirs_[dir->ownTag_].push_back(std::move(dir));
  return kExifOk;
}

// Appends a placeholder offset of 0 to the tag's values. For example, [1234] becomes a two-value
// LONG vector [1234, 0], and the new directory takes index 1 when one directory already stood
// there. It carries no read state, so no read limits apply to it.
ExifResult TagDirectory::AddSubDirectoryUnderTag(uint32_t tag) {
  if (!IsSubDirectoryTag(tag)) return kExifNotSubDirTag;
  std::vector<uint32_t> values;
  if (ExifTagEntry* old = GetEntry(tag)) {
    for (int64_t v : old->Integers()) values.push_back(static_cast<uint32_t>(v));
  }
  values.push_back(0);
  // Straight into the map: putting it through SetEntry would rebuild the
  // sub-directories from the placeholder values.
  std::unique_ptr<ExifTagEntry> e;
  if (values.size() == 1) e = std::make_unique<ExifEntryU32>(tag, kTiffLong, 1, 0u);
  else e = std::make_unique<ExifEntryU32Vec>(tag, kTiffLong, static_cast<uint32_t>(values.size()), std::move(values));
  // Refreshed before the move, while e still owns the entry. The old entry under this tag is freed
  // by the assignment below, after its slot was replaced.
  cache_.Refresh(tag, e.get());
  entries_[tag] = std::move(e);
  auto& list = subdirs_[tag];
  list.push_back(std::make_unique<TagDirectory>(tag, static_cast<uint16_t>(list.size()), 0, base_, nullptr, this));
  return kExifOk;
}

// Depth first: this directory comes before its sub-directories, in ascending tag order, and each
// step adds (tag, index) to the path. The entries remain owned by the directories.
void TagDirectory::CollectTags(DirectoryTagList* list, const TagDirectoryPath& path) {
  DirectoryTags tags;
  tags.path = path;
  for (auto& [tag, e] : entries_) tags.entries.push_back(e.get());
  list->push_back(std::move(tags));
  for (auto& [tag, dirs] : subdirs_) {
    for (auto& d : dirs) {
      TagDirectoryPath sub = path;
      sub.push_back({tag, d->index_});
      d->CollectTags(list, sub);
    }
  }
}

void TagDirectory::Clear() {
  subdirs_.clear();
  entries_.clear();
  cache_ = StructureTagCache{};
  thumbnailImage_.reset();
  thumbnailBytes_.clear();
}

// Only byte vectors of kind ExifEntryS8Vec are trimmed. A tail longer than the value is left
// alone. Count is reset to the new length, and the mark is cleared so a second call trims nothing.
bool TagDirectory::DropDroppableTails() {
  bool dropped = false;
  for (auto& [tag, entry] : entries_) {
    auto* bytes = dynamic_cast<ExifEntryS8Vec*>(entry.get());
    const uint32_t tail = entry->DroppableTail();
    if (!bytes || tail == 0 || tail > bytes->Value().size()) continue;
    bytes->Value().resize(bytes->Value().size() - tail);
    bytes->SetCount(static_cast<uint32_t>(bytes->Value().size()));
    bytes->SetDroppableTail(0);
    dropped = true;
  }
  for (auto& [tag, list] : subdirs_)
    for (auto& directory : list) dropped = directory->DropDroppableTails() || dropped;
  return dropped;
}

void TagDirectory::DropThumbnail() {
  thumbnailImage_.reset();
  thumbnailBytes_.clear();
}

// Width 100, 8 bits and 3 samples interleaved give (2400 + 7) / 8 = 300 bytes. With
// PlanarConfiguration 2, each plane's row holds one sample.
uint64_t TagDirectory::RowBytes() const {
  const uint64_t width = cache_.First(StructureTagCache::kWidth, 0);
  const uint64_t bits = cache_.First(StructureTagCache::kBitsPerSample, 8);
  const uint64_t planar = cache_.First(StructureTagCache::kPlanar, 1);
  const uint64_t samples = planar == 1 ? cache_.First(StructureTagCache::kSamples, 1) : 1;
  return (width * bits * samples + 7) / 8;
}

// Length 120 with 16 rows per strip gives 8 strips. Planar 2 with 3 samples gives 24, and planar 2
// with no SamplesPerPixel tag gives 0. The result is clamped to 32 bits.
uint32_t TagDirectory::StripsPerImage() const {
  const uint64_t length = cache_.First(StructureTagCache::kLength, 0);
  uint64_t rows = cache_.First(StructureTagCache::kRowsPerStrip, 0);
  // RowsPerStrip 0 or missing means one strip holding the whole image.
  if (rows == 0 || rows == 0xFFFFFFFFu) rows = length;
  uint64_t strips = rows == 0 ? 0 : (length + rows - 1) / rows;
  if (cache_.First(StructureTagCache::kPlanar, 1) == 2) {
    strips *= cache_.Has(StructureTagCache::kSamples) ? cache_.First(StructureTagCache::kSamples, 0) : 0;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(strips, 0xFFFFFFFFu));
}

// One value becomes a scalar LONG. Any other count, including none, becomes a vector. The entry
// goes through SetEntry, so pointer tags rebuild their sub-directories.
void TagDirectory::SetLongs(uint32_t tag, const std::vector<uint32_t>& values) {
  std::unique_ptr<ExifTagEntry> e;
  if (values.size() == 1) {
    e = std::make_unique<ExifEntryU32>(tag, kTiffLong, 1, values[0]);
  } else {
    std::vector<uint32_t> copy = values;
    e = std::make_unique<ExifEntryU32Vec>(tag, kTiffLong, static_cast<uint32_t>(copy.size()), std::move(copy));
  }
  SetEntry(std::move(e));
}

// Later edits then add sub-directories without the segment's depth, count and position checks.
void TagDirectory::EndRead() {
  readState_ = nullptr;
  for (auto& [tag, dirs] : subdirs_) {
    for (auto& d : dirs) d->EndRead();
  }
}

/*
 * Holds the JPEG application segments of one file in three forms: raw byte copies, a JFIF header
 * read into fields, and TIFF-structured blocks parsed into a chain of tag directories.
 * AppSegmentList keeps them ordered by marker and turns a raw segment into its typed class only
 * when FindSegment or ParseSegment asks for it, reading the typed form from an in-memory stream
 * over the raw bytes. Every typed Read and Write is bracketed by EnterByteOrder and
 * LeaveByteOrder, which swap the segment's own byte order and fill flags into the shared stream
 * and put the caller's back afterwards. A TIFF segment's length field is written as a placeholder
 * and filled in once the whole block is out.
 */
#include "exif/ExifAppSegment.h"

#include <new>

#include "platform/byteorder.h"

namespace {
// Identifiers longer than this are cut in the constructor, so an identifier never holds more than
// 128 characters.
constexpr size_t kMaxIdentifier = 128;

// Markers are always stored big-endian, whatever byte order the stream is set to.
bool WriteMarker(ExifStream* s, uint16_t marker) {
  uint8_t b[2];
  pw::StoreBE16(b, marker);
  return s->WriteBytes(b, 2);
}
}  // namespace

// ---- base -------------------------------------------------------------------

ExifAppSegment::ExifAppSegment(uint16_t marker, std::string identifier)
    : marker_(marker), identifier_(std::move(identifier)) {
  if (identifier_.size() > kMaxIdentifier) identifier_.resize(kMaxIdentifier);
}

ExifResult ExifAppSegment::Read(ExifStream*, uint16_t length, int64_t dataOffset) {
  length_ = length;
  dataOffset_ = dataOffset;
  return kExifOk;
}

// Must be paired with LeaveByteOrder around each read or write: the stream's flags and order are
// saved here and put back there.
void ExifAppSegment::EnterByteOrder(ExifStream* s) {
  savedFlags_ = s->Flags();
  savedBigEndian_ = s->BigEndian();
  s->SetFlags(ownFlags_);
  s->SetBigEndian(ownBigEndian_);
}

// Whatever order the stream ended in becomes the segment's own, so the next EnterByteOrder resumes
// it.
void ExifAppSegment::LeaveByteOrder(ExifStream* s) {
  ownFlags_ = s->Flags();
  ownBigEndian_ = s->BigEndian();
  s->SetFlags(savedFlags_);
  s->SetBigEndian(savedBigEndian_);
}

// ---- JFIF APP0 --------------------------------------------------------------

ExifApp0Seg::ExifApp0Seg(std::string identifier) : ExifAppSegment(0xFFE0, std::move(identifier)) {}

std::unique_ptr<ExifAppSegment> ExifApp0Seg::Clone() const { return std::make_unique<ExifApp0Seg>(*this); }

// Leaves ownFlags_ untouched; the stream keeps its flags and is only switched to big-endian.
void ExifApp0Seg::EnterByteOrder(ExifStream* s) {
  savedFlags_ = s->Flags();
  savedBigEndian_ = s->BigEndian();
  s->SetByteOrder(true);  // JFIF data is big-endian
}

ExifResult ExifApp0Seg::Read(ExifStream* s, uint16_t length, int64_t dataOffset) {
  ExifAppSegment::Read(s, length, dataOffset);
  EnterByteOrder(s);
  bool ok = s->ReadU16(&version) && s->ReadBytes(&units, 1) && s->ReadU16(&xDensity) &&
            s->ReadU16(&yDensity) && s->ReadBytes(&thumbWidth, 1) && s->ReadBytes(&thumbHeight, 1);
  LeaveByteOrder(s);
  return ok ? kExifOk : kExifReadFailed;
}

// The length 16 counts the length field (2), identifier (5), version (2), units (1), two densities
// (4) and two thumbnail sizes (2); both sizes are written as zero, so no thumbnail is ever
// written.
ExifResult ExifApp0Seg::Write(ExifStream* s) {
  EnterByteOrder(s);
  uint8_t id[5] = {};
  for (size_t i = 0; i < 5 && i < identifier_.size(); ++i) id[i] = static_cast<uint8_t>(identifier_[i]);
  const uint8_t zero = 0;
  const bool ok = WriteMarker(s, 0xFFE0) && s->WriteU16(16) && s->WriteBytes(id, 5) && s->WriteU16(version) &&
                  s->WriteBytes(&units, 1) && s->WriteU16(xDensity) && s->WriteU16(yDensity) &&
                  s->WriteBytes(&zero, 1) && s->WriteBytes(&zero, 1);
  LeaveByteOrder(s);
  return ok ? kExifOk : kExifWriteFailed;
}

// ---- raw --------------------------------------------------------------------

std::unique_ptr<ExifAppSegment> ExifRawAppSeg::Clone() const { return std::make_unique<ExifRawAppSeg>(*this); }

// The marker bytes are read and dropped; bytes_ then holds `length` bytes from the length field
// on, which Write puts back after the marker.
ExifResult ExifRawAppSeg::Read(ExifStream* s, uint16_t length, int64_t dataOffset) {
  ExifAppSegment::Read(s, length, dataOffset);
  if (length < 2) return kExifReadFailed;
  uint8_t marker[2];
  if (!s->ReadBytes(marker, 2)) return kExifReadFailed;
  try {
    bytes_.assign(length, 0);
  } catch (const std::bad_alloc&) {
    // An allocation failure reports kExifNotDone rather than a read failure.
    return kExifNotDone;
  }
  if (!s->ReadBytes(bytes_.data(), length)) {
    bytes_.clear();
    return kExifReadFailed;
  }
  return kExifOk;
}

ExifResult ExifRawAppSeg::Write(ExifStream* s) {
  const bool ok = WriteMarker(s, marker_) && s->WriteBytes(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  return ok ? kExifOk : kExifWriteFailed;
}

// ---- TIFF-structured --------------------------------------------------------

ExifTiffAppSeg::ExifTiffAppSeg(uint16_t marker, std::string identifier)
    : ExifAppSegment(marker, std::move(identifier)) {}

ExifTiffAppSeg::~ExifTiffAppSeg() = default;

std::unique_ptr<ExifAppSegment> ExifTiffAppSeg::Clone() const {
  // The copy shares nothing: it gets the header and byte order but no
  // directories (nothing in the library clones a parsed TIFF segment).
  auto copy = std::make_unique<ExifTiffAppSeg>(marker_, identifier_);
  copy->dataOffset_ = dataOffset_;
  copy->filePosition_ = filePosition_;
  copy->length_ = length_;
  copy->ownFlags_ = ownFlags_;
  copy->ownBigEndian_ = ownBigEndian_;
  copy->byteOrderMark = byteOrderMark;
  copy->magic = magic;
  copy->firstOffset = firstOffset;
  copy->isNew_ = isNew_;
  copy->endsUnpadded_ = endsUnpadded_;
  return copy;
}

void ExifTiffAppSeg::InitDefaultHeader() {
  byteOrderMark = 0x4949;
  magic = 42;
  firstOffset = 0;
  ownFlags_ = ExifStream::kFillMsbFirst;
  ownBigEndian_ = false;
  isNew_ = true;
}

// Works only on a raw APP2 "ICC_PROFILE" chunk whose chunk number is 1; bytes 16 to 19 of the
// profile header name its colour space, so at least 20 profile bytes must be present.
std::string IccProfileColourSpace(const ExifAppSegment& segment) {
  const auto* raw = dynamic_cast<const ExifRawAppSeg*>(&segment);
  if (raw == nullptr || segment.Marker() != 0xFFE2 || segment.Identifier() != "ICC_PROFILE")
    return std::string();
  // Length field, "ICC_PROFILE\0", chunk number and count, then the profile.
  constexpr size_t kProfileStart = 2 + 12 + 2;
  const std::vector<uint8_t>& bytes = raw->Bytes();
  if (bytes.size() < kProfileStart + 20 || bytes[kProfileStart - 2] != 1) return std::string();
  return std::string(bytes.begin() + kProfileStart + 16, bytes.begin() + kProfileStart + 20);
}

// On a little-endian machine, big=true sets kSwap and big=false clears it; on a big-endian machine
// it is the other way round.
void ExifTiffAppSeg::SetBigEndian(bool big) {
  byteOrderMark = big ? 0x4D4D : 0x4949;
  ownBigEndian_ = big;
  // The stream swaps multi-byte values when the order is not this machine's.
  const bool swap = big != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  ownFlags_ = swap ? (ownFlags_ | ExifStream::kSwap) : (ownFlags_ & ~ExifStream::kSwap);
}

void ExifTiffAppSeg::ApplyByteOrderMark(ExifStream* s) {
  s->SetByteOrder(byteOrderMark == 0x4D4D);
}

// With a new stream a default header is made; in edit mode an unreadable header also gets the
// default header, but the status still reports the read failure.
ExifResult ExifTiffAppSeg::Read(ExifStream* s, uint16_t length, int64_t dataOffset) {
  ExifAppSegment::Read(s, length, dataOffset);
  EnterByteOrder(s);
  s->SetFlags(s->Flags() | ExifStream::kFillMsbFirst);
  ExifResult status = kExifOk;
  if (s->Mode() == ExifStream::kModeNew) {
    InitDefaultHeader();
    ApplyByteOrderMark(s);
  } else {
    uint8_t h[8];
    if (!s->ReadBytes(h, 8)) {
      status = kExifReadFailed;
      if (s->Mode() == ExifStream::kModeEdit) {
        InitDefaultHeader();
        ApplyByteOrderMark(s);
      }
    } else {
      // The mark is loaded big-endian; "II" and "MM" read the same either way, and the magic and
      // first offset are then read in the order the mark names.
      byteOrderMark = pw::LoadBE16(h);
      if (byteOrderMark == 0x4D4D || byteOrderMark == 0x4949) {
        ApplyByteOrderMark(s);
        const bool big = byteOrderMark == 0x4D4D;
        magic = big ? pw::LoadBE16(h + 2) : pw::LoadLE16(h + 2);
        firstOffset = big ? pw::LoadBE32(h + 4) : pw::LoadLE32(h + 4);
        if (magic != 42) status = kExifBadData;
        else ReadDirectoryChain(s);
        // Example: for "Exif\0\0" data starts at offset 8, so a length field of 1001 leaves a
        // 993-byte block, odd, and Write will add no pad byte.
        endsUnpadded_ = (int64_t{length_} - dataOffset_) % 2 != 0;
      } else {
        status = kExifBadByteOrder;
      }
    }
  }
  LeaveByteOrder(s);
  return status;
}

// Offsets are relative to the TIFF header at dataOffset_. The walk stops at a zero or
// out-of-segment offset, an empty directory, an unreadable count, a position already visited (a
// loop in the chain) or the directory limit.
void ExifTiffAppSeg::ReadDirectoryChain(ExifStream* s) {
  DirectoryReadState state;
  uint32_t offset = firstOffset;
  uint16_t index = 0;
  while (offset != 0 && offset < length_ && index < 0xFFFF &&
         state.directories < DirectoryReadLimits::kMaxDirectories) {
    const int64_t position = static_cast<int64_t>(offset) + dataOffset_;
    uint16_t count = 0;
    uint32_t next = 0;
    if (!s->SeekTo(position) || !s->ReadU16(&count) || count == 0) break;
    // A next pointer that cannot be read ends the chain after this directory instead of discarding
    // it.
    if (!s->SeekTo(position + 2 + 12 * static_cast<int64_t>(count)) || !s->ReadU32(&next)) next = 0;
    if (state.offsets.count(position)) break;
    auto dir = std::make_unique<TagDirectory>(0, index, position, dataOffset_, &state, nullptr);
    state.offsets[position] = dir.get();
    ++state.directories;
    TagDirectory* d = dir.get();
    directories_.push_back(std::move(dir));
    d->Read(s);  // a damaged directory keeps what could be read
    offset = next;
    ++index;
  }
  // EndRead runs only once every directory of the chain has been read.
  for (auto& d : directories_) d->EndRead();
}

ExifResult ExifTiffAppSeg::Write(ExifStream* s) {
  if (!WriteMarker(s, marker_)) return kExifWriteFailed;
  // The length is unknown until the block is written; two zero bytes hold its place and are
  // patched at the end.
  lengthFieldPos_ = s->Tell();
  const uint8_t placeholder[2] = {0, 0};
  if (!s->WriteBytes(placeholder, 2)) return kExifWriteFailed;
  uint8_t id[6] = {};
  for (size_t i = 0; i < 6 && i < identifier_.size(); ++i) id[i] = static_cast<uint8_t>(identifier_[i]);
  if (!s->WriteBytes(id, 6)) return kExifWriteFailed;

  EnterByteOrder(s);
  const int64_t base = s->Tell();
  uint8_t mark[2];
  pw::StoreBE16(mark, byteOrderMark);
  bool ok = base >= 0 && s->WriteBytes(mark, 2) && s->WriteU16(42) && s->WriteU32(0);
  // The first directory's offset goes in the header word at base + 4; each directory is handed the
  // position of the pointer that should lead to it and returns the position of its own next
  // pointer, or a negative value on failure.
  int64_t pointerPos = base + 4;
  for (size_t i = 0; i < directories_.size() && ok; ++i) {
    TagDirectory* d = directories_[i].get();
    // A thumbnail directory without its thumbnail (tags copied from another
    // picture, or a thumbnail dropped to make the segment fit) would only
    // point at nothing: it is left out of the chain.
    if (i > 0 && d->IsThumbnailWithoutData()) continue;
    pointerPos = d->Write(s, base, pointerPos);
    ok = pointerPos >= 0;
  }
  int64_t end = s->SeekEnd();
  // Every item of the block starts on an even offset; a thumbnail of odd
  // length, the last item, is followed by a pad byte, as exiftool and
  // cameras write it, so a block read and written unchanged keeps its
  // length. A block that was read without the byte is written without it,
  // and so is a segment that could not hold it.
  if (ok && end >= 0 && (end - base) % 2 != 0 && !endsUnpadded_ && end + 1 - lengthFieldPos_ <= 0xFFFF) {
    const uint8_t zero = 0;
    ok = s->WriteBytes(&zero, 1);
    end = s->SeekEnd();
  }
  LeaveByteOrder(s);
  if (!ok || end < 0) return kExifWriteFailed;

  // The length field counts itself; a segment cannot hold more than 65535.
  const int64_t length = end - lengthFieldPos_;
  if (length > 0xFFFF) return kExifWriteFailed;
  uint8_t len[2];
  pw::StoreBE16(len, static_cast<uint16_t>(length));
  if (!s->SeekTo(lengthFieldPos_) || !s->WriteBytes(len, 2)) return kExifWriteFailed;
  length_ = static_cast<uint16_t>(length);
  // The write-back must leave the stream at the end again, or the segment counts as failed.
  return s->SeekEnd() == end ? kExifOk : kExifWriteFailed;
}

// The first step picks a top-level directory by its place in the chain; each later step picks the
// index-th sub-directory under its tag. Any step that does not exist gives null.
TagDirectory* ExifTiffAppSeg::FindDirectory(const TagDirectoryPath& path) const {
  if (path.empty() || path[0].index >= directories_.size()) return nullptr;
  TagDirectory* dir = directories_[path[0].index].get();
  for (size_t i = 1; i < path.size() && dir != nullptr; ++i) {
    std::vector<TagDirectory*> subs;
    if (!dir->GetSubDirectories(path[i].tag, &subs) || path[i].index >= subs.size()) return nullptr;
    dir = subs[path[i].index];
  }
  return dir;
}

TagDirectory* ExifTiffAppSeg::AddTopDirectory() {
  directories_.push_back(std::make_unique<TagDirectory>(0, static_cast<uint16_t>(directories_.size()), 0,
                                                        dataOffset_, nullptr, nullptr));
  return directories_.back().get();
}

// An index equal to the current count appends one directory, a larger one fails: with one
// top-level directory, {{1,0}} adds a second while {{2,0}} is refused.
ExifResult ExifTiffAppSeg::CreateDirectoryPath(const TagDirectoryPath& path) {
  if (path.empty()) return kExifBadPath;
  if (path[0].index == directories_.size()) AddTopDirectory();
  else if (path[0].index > directories_.size()) return kExifBadPath;
  TagDirectory* dir = directories_[path[0].index].get();
  for (size_t i = 1; i < path.size(); ++i) {
    // Only pointer tags can hold directories; other steps name nothing.
    if (!IsSubDirectoryTag(path[i].tag)) return kExifNotSubDirTag;
    std::vector<TagDirectory*> subs;
    dir->GetSubDirectories(path[i].tag, &subs);
    if (subs.size() == path[i].index) {
      const ExifResult st = dir->AddSubDirectoryUnderTag(path[i].tag);
      if (st != kExifOk) return st;
      dir->GetSubDirectories(path[i].tag, &subs);
    } else if (subs.size() < path[i].index) {
      return kExifBadPath;
    }
    dir = subs[path[i].index];
  }
  return kExifOk;
}

// A path that can be neither found nor created is skipped without an error, null entries are
// skipped too, and the result is always kExifOk; each applied entry is a clone, so the list's
// entries stay with their owner.
ExifResult ExifTiffAppSeg::ApplyTagList(const DirectoryTagList& list) {
  for (const DirectoryTags& element : list) {
    TagDirectory* dir = FindDirectory(element.path);
    if (dir == nullptr && CreateDirectoryPath(element.path) == kExifOk) dir = FindDirectory(element.path);
    if (dir == nullptr) continue;
    for (const ExifTagEntry* e : element.entries) {
      if (e != nullptr) dir->SetEntry(e->Clone());
    }
  }
  return kExifOk;
}

bool ExifTiffAppSeg::DropDroppableTails() {
  bool dropped = false;
  // The call comes before `||` so every directory is visited even after one has dropped something.
  for (auto& d : directories_) dropped = d->DropDroppableTails() || dropped;
  return dropped;
}

void ExifTiffAppSeg::DropThumbnails() {
  for (auto& d : directories_) d->DropThumbnail();
}

// ---- factory and list -------------------------------------------------------

std::unique_ptr<ExifAppSegment> CreateAppSegment(uint16_t marker, const std::string& identifier) {
  // APP0 becomes a JFIF header whatever its identifier; APP1 only for "Exif" and APP3 for the four
  // names below; everything else stays raw.
  if (marker == 0xFFE0) return std::make_unique<ExifApp0Seg>(identifier);
  if (marker == 0xFFE1 && identifier == "Exif") return std::make_unique<ExifTiffAppSeg>(marker, identifier);
  if (marker == 0xFFE3 &&
      (identifier == "EXIF" || identifier == "Exif" || identifier == "META" || identifier == "Meta")) {
    return std::make_unique<ExifTiffAppSeg>(marker, identifier);
  }
  return nullptr;
}

// Example: "FFE1Exif" gives marker 0xFFE1 and identifier "Exif". A character that is not 0-9 or
// A-F adds a zero digit; a key shorter than four characters gives null.
std::unique_ptr<ExifAppSegment> ParseSegmentKey(const std::string& key) {
  if (key.size() < 4) return nullptr;
  uint16_t marker = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = key[i];
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    marker = static_cast<uint16_t>((marker << 4) | digit);
  }
  return CreateAppSegment(marker, key.substr(4));
}

void AppSegmentList::Insert(std::unique_ptr<ExifAppSegment> segment) {
  auto it = nodes_.begin();
  while (it != nodes_.end() && it->segment->Marker() <= segment->Marker()) ++it;
  Node node;
  // Typed segments count as parsed already, so ParseSegment leaves them alone.
  node.parsed = !segment->IsRaw();
  node.segment = std::move(segment);
  nodes_.insert(it, std::move(node));
}

ExifAppSegment* AppSegmentList::FindSegment(const Node* after, uint16_t marker, const std::string& identifier,
                                            bool parse) {
  auto it = nodes_.begin();
  if (after != nullptr) {
    while (it != nodes_.end() && &*it != after) ++it;
    if (it != nodes_.end()) ++it;
  }
  for (; it != nodes_.end(); ++it) {
    if (it->segment->Marker() == marker && it->segment->Identifier() == identifier) {
      return parse ? ParseSegment(&*it) : it->segment.get();
    }
  }
  return nullptr;
}

ExifAppSegment* AppSegmentList::ParseSegment(Node* node) {
  ExifAppSegment* seg = node->segment.get();
  if (!seg->IsRaw() || node->parsed) return seg;
  // Set before parsing, so a failure leaves the raw segment in place for good and it is written
  // back unchanged.
  node->parsed = true;  // a segment that fails to parse is not tried again
  char hex[5];
  snprintf(hex, sizeof hex, "%04X", seg->Marker());
  std::unique_ptr<ExifAppSegment> typed = ParseSegmentKey(hex + seg->Identifier());
  if (!typed) return seg;
  auto* raw = static_cast<ExifRawAppSeg*>(seg);
  std::vector<uint8_t>& bytes = raw->Bytes();
  ExifResult status = kExifOk;
  ExifStream mem(&status, bytes.data(), static_cast<int64_t>(bytes.size()), "r+");
  if (status != kExifOk) return seg;
  // Past the length field, the identifier and its terminating zero; TIFF segments also skip the
  // padding zeros, e.g. "Exif\0\0" starts its header at 8.
  int64_t offset = 2 + static_cast<int64_t>(seg->Identifier().size()) + 1;
  if (typed->HasPaddedIdentifier()) {
    while (offset < static_cast<int64_t>(bytes.size()) && bytes[offset] == 0) ++offset;
  }
  if (!mem.SeekTo(offset)) return seg;
  // The raw segment's length and this offset let the typed Read work out the block's size from the
  // start of the bytes.
  if (typed->Read(&mem, raw->Length(), offset) != kExifOk) return seg;
  typed->SetFilePosition(seg->FilePosition());
  // The raw segment is destroyed here and the typed one takes its place in the node.
  node->segment = std::move(typed);
  return node->segment.get();
}

// The pointers stay owned by the list and remain valid only until a segment is parsed, removed or
// the list cleared.
std::vector<ExifAppSegment*> AppSegmentList::Segments() const {
  std::vector<ExifAppSegment*> out;
  for (const Node& n : nodes_) out.push_back(n.segment.get());
  return out;
}

void AppSegmentList::Remove(uint16_t marker, const std::string& identifier) {
  nodes_.remove_if([&](const Node& n) { return n.segment->Marker() == marker && n.segment->Identifier() == identifier; });
}

// Each moved segment is placed by marker among this list's own; `other` is left empty.
void AppSegmentList::TakeAll(AppSegmentList* other) {
  for (Node& n : other->nodes_) Insert(std::move(n.segment));
  other->nodes_.clear();
}

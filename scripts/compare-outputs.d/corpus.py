"""The corpus of the output comparison: several hundred pictures of every
format the image library reads, made at run time by peer programs
(ImageMagick, Pillow, GDAL, exiftool, libtiff's tools) and by the project's
own test writers, plus damaged copies of each (cut short, a few bytes
changed). The same files every run: nothing here depends on the time, and
every file gets the same fixed file times. Kept in the cache, keyed by the
sources that make it."""

import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IM = "convert-im6.q16"
# Every corpus file's access and modification time (2020-06-15 12:00:00 UTC):
# the tools copy a source's times onto their results, and the comparison
# reads the results' times.
FIXED_TIME = 1592222400
# Cut points of the damaged copies: the share of the file kept.
CUTS = (0.99, 0.90, 0.50)
# No PNG date chunks, so a file made twice is the same file.
PNG_PLAIN = ["-define", "png:exclude-chunks=date,time"]


def run(*args, cwd=None):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)


class Maker:
    """Collects the jobs that write the corpus's files, then runs them side
    by side. Each job writes one file (or a few) into the folder."""

    def __init__(self, folder):
        self.folder = folder
        self.jobs = []

    def path(self, name):
        return os.path.join(self.folder, name)

    def job(self, fn, *args):
        self.jobs.append((fn, args))

    def im(self, name, *args, exif=None):
        """ImageMagick writes `name` from the arguments; exiftool then sets
        the tags in `exif` (a list of exiftool arguments) when given."""
        extra = PNG_PLAIN if name.endswith(".png") or name.endswith(".mng") else []

        def make():
            run(IM, *args, *extra, self.path(name))
            if name.endswith((".mng", ".jng")):
                # ImageMagick stamps each embedded picture with the time.
                png_rewrite(self.path(name), lambda chunks: [c for c in chunks if c[0] != b"tIME"])
            if exif:
                exiftool(self.path(name), *exif)
        self.job(make)

    def im_prefixed(self, prefix, name, *args):
        """ImageMagick writes `name` in the format `prefix` names."""
        self.job(lambda: run(IM, *args, prefix + self.path(name)))

    def python(self, name, fn):
        self.job(lambda: fn(self.path(name)))

    def run_all(self, threads):
        errors = []
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            futures = [pool.submit(fn, *args) for fn, args in self.jobs]
            for f in futures:
                try:
                    f.result()
                except subprocess.CalledProcessError as e:
                    errors.append("%s: %s" % (" ".join(e.cmd), e.stderr.decode(errors="replace").strip()))
        return errors


def exiftool(path, *tags):
    run("exiftool", "-q", "-q", "-overwrite_original", *tags, path)


# ---- byte surgery on JPEG and PNG files, for metadata in unusual places

def jpeg_segments(data):
    """(marker, bytes of the whole segment) up to the start of scan, and
    the rest of the file from the start of scan."""
    pos, segs = 2, []
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        if marker == 0xDA:
            break
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segs.append((marker, data[pos:pos + 2 + length]))
        pos += 2 + length
    return segs, data[pos:]


def jpeg_join(segs, rest):
    return b"\xff\xd8" + b"".join(s for _, s in segs) + rest


def move_exif_after(path, after_marker):
    """Moves the APP1 EXIF segment behind the last segment of `after_marker`
    (0xE2: the colour profile, 0xDB: the quantisation tables)."""
    data = open(path, "rb").read()
    segs, rest = jpeg_segments(data)
    exif = [s for s in segs if s[0] == 0xE1 and s[1][4:10] == b"Exif\0\0"]
    others = [s for s in segs if s not in exif]
    last = max(i for i, s in enumerate(others) if s[0] == after_marker)
    open(path, "wb").write(jpeg_join(others[:last + 1] + exif + others[last + 1:], rest))


def doubled_exif(path, second_source):
    """A second EXIF segment (from `second_source`) after the first one."""
    data = open(path, "rb").read()
    segs, rest = jpeg_segments(data)
    other = [s for s in jpeg_segments(open(second_source, "rb").read())[0]
             if s[0] == 0xE1 and s[1][4:10] == b"Exif\0\0"]
    i = max(i for i, s in enumerate(segs) if s[0] == 0xE1)
    open(path, "wb").write(jpeg_join(segs[:i + 1] + other + segs[i + 1:], rest))


def png_chunks(data):
    pos, chunks = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.append((kind, data[pos:pos + 12 + length]))
        pos += 12 + length
    return chunks


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_rewrite(path, edit):
    data = open(path, "rb").read()
    chunks = edit(png_chunks(data))
    open(path, "wb").write(data[:8] + b"".join(c for _, c in chunks))


def png_set_phys(path, x, y, unit):
    def edit(chunks):
        chunks = [c for c in chunks if c[0] != b"pHYs"]
        return chunks[:1] + [(b"pHYs", png_chunk(b"pHYs", struct.pack(">IIB", x, y, unit)))] + chunks[1:]
    png_rewrite(path, edit)


def png_exif_late(path):
    """The eXIf chunk moved behind the image data."""
    def edit(chunks):
        exif = [c for c in chunks if c[0] == b"eXIf"]
        rest = [c for c in chunks if c[0] != b"eXIf"]
        return rest[:-1] + exif + rest[-1:]
    png_rewrite(path, edit)


# ---- the formats

def pictures(m):
    """Every format, its depths, colour types, layouts and metadata."""
    rose = ["rose:"]
    grey = ["-size", "64x48", "gradient:white-black"]
    odd = ["rose:", "-crop", "17x13+20+10", "+repage"]
    alpha = ["rose:", "-alpha", "set", "-channel", "A", "-fx", "0.2+0.8*i/w", "+channel"]
    palette16 = ["rose:", "+dither", "-colors", "16"]
    bilevel = ["rose:", "-colorspace", "gray", "-threshold", "50%", "-type", "bilevel"]
    when = "-DateTimeOriginal=2019:07:14 10:20:30"

    # PNG: every colour type and depth, transparency, interlace, densities, EXIF.
    for depth in (1, 2, 4, 8, 16):
        m.im("png_grey%d.png" % depth, *grey, "-depth", str(depth), "-define", "png:bit-depth=%d" % depth,
             "-define", "png:color-type=0")
    for depth in (1, 2, 4, 8):
        m.im("png_palette%d.png" % depth, *palette16[:-1], str(min(16, 2 ** depth)), "-define",
             "png:bit-depth=%d" % depth, "-define", "png:color-type=3")
    m.im("png_palette_trns.png", "rose:", "-transparent", "rgb(0,0,0)", "-fuzz", "20%", "+dither", "-colors", "32",
         "-define", "png:color-type=3")
    for ct, depth in ((2, 8), (2, 16), (4, 8), (4, 16), (6, 8), (6, 16)):
        src = grey if ct == 4 else rose
        m.im("png_ct%d_%d.png" % (ct, depth), *(alpha if ct == 6 else src), *(["-alpha", "set", "-channel", "A",
             "-fx", "0.3+0.7*j/h", "+channel"] if ct == 4 else []), "-depth", str(depth),
             "-define", "png:bit-depth=%d" % depth, "-define", "png:color-type=%d" % ct)
    m.im("png_grey_trns.png", *grey, "-transparent", "white", "-define", "png:color-type=0")
    m.im("png_rgb_trns.png", "rose:", "-fill", "rgb(10,20,30)", "-draw", "rectangle 0,0 20,20", "-transparent",
         "rgb(10,20,30)", "-define", "png:color-type=2")
    m.im("png_rgb16_trns.png", "rose:", "-depth", "16", "-fill", "rgb(10%,20%,30%)", "-draw", "rectangle 0,0 20,20",
         "-transparent", "rgb(10%,20%,30%)", "-define", "png:color-type=2", "-define", "png:bit-depth=16")
    for name, src in (("rgb", rose), ("grey", grey), ("alpha", alpha), ("pal", palette16)):
        m.im("png_interlaced_%s.png" % name, *src, "-interlace", "PNG")
    m.im("png_odd.png", *odd)
    m.im("png_logo.png", "logo:", "-resize", "50%")
    # Densities: none, per inch (stored per metre), per centimetre, an aspect ratio.
    for dpi in (72, 96, 150, 300):
        m.python("png_dpi%d.png" % dpi, lambda p, d=dpi: pillow_png(p, dpi=(d, d)))
        m.python("bmp_dpi%d.bmp" % dpi, lambda p, d=dpi: pillow_save(p, "BMP", dpi=(d, d)))
        m.im("jpg_dpi%d.jpg" % dpi, *rose, "-units", "PixelsPerInch", "-density", str(dpi))
        m.im("tif_dpi%d.tif" % dpi, *rose, "-units", "PixelsPerInch", "-density", str(dpi))
    for dpcm in (28, 38, 118):
        m.im("png_dpcm%d.png" % dpcm, *rose, "-units", "PixelsPerCentimeter", "-density", str(dpcm))
        m.im("jpg_dpcm%d.jpg" % dpcm, *rose, "-units", "PixelsPerCentimeter", "-density", str(dpcm))
        m.im("tif_dpcm%d.tif" % dpcm, *rose, "-units", "PixelsPerCentimeter", "-density", str(dpcm))
        m.im("bmp_dpcm%d.bmp" % dpcm, *rose, "-units", "PixelsPerCentimeter", "-density", str(dpcm))
    m.python("png_aspect2x1.png", lambda p: (pillow_png(p), png_set_phys(p, 2, 1, 0)))
    m.python("png_ppm3000x6000.png", lambda p: (pillow_png(p), png_set_phys(p, 3000, 6000, 1)))
    m.python("png_nodensity.png", lambda p: pillow_png(p))
    m.im("jpg_aspect.jpg", *rose, "-units", "Undefined", "-density", "2x1")
    m.im("jpg_nodensity.jpg", *rose, "-strip")
    m.im("jpg_dpi_axes.jpg", *rose, "-units", "PixelsPerInch", "-density", "72x144")
    m.im("tif_nounit.tif", *rose, "-units", "Undefined", "-density", "3x2")
    m.im("bmp_nodensity.bmp", *rose, "-units", "Undefined", "-density", "0")
    # EXIF in PNG: usual place, behind the image data, written by ImageMagick.
    for o in range(1, 9):
        m.im("png_exif_orient%d.png" % o, *rose, exif=["-Orientation#=%d" % o, when])
        m.im("jpg_orient%d.jpg" % o, *rose, exif=["-Orientation#=%d" % o, when])
        m.im("tif_orient%d.tif" % o, *rose, exif=["-IFD0:Orientation#=%d" % o])
        m.im("jpg_orient%d_mm.jpg" % o, *odd, exif=["-ExifByteOrder=Big-endian", "-Orientation#=%d" % o])
    m.python("png_exif_late.png", lambda p: (pillow_png(p), exiftool(p, "-Orientation#=6", when),
                                             png_exif_late(p)))
    m.python("png_exif_late_dpi.png", lambda p: (pillow_png(p, dpi=(300, 300)), exiftool(
        p, "-Orientation#=8", "-XResolution=72", "-YResolution=72", "-ResolutionUnit=inches", when), png_exif_late(p)))
    m.im("png_exif_dpi_disagree.png", *rose, "-units", "PixelsPerInch", "-density", "300",
         exif=["-XResolution=72", "-YResolution=72", "-ResolutionUnit=inches", when])
    # JPEG: sampling, progressive, grey, CMYK, restart markers, EXIF in its places.
    for sf in ("1x1", "2x1", "2x2", "1x2"):
        m.im("jpg_sampling%s.jpg" % sf, *rose, "-sampling-factor", sf, "-quality", "85")
    m.im("jpg_progressive.jpg", *rose, "-interlace", "JPEG")
    m.im("jpg_grey.jpg", *grey)
    m.im("jpg_cmyk.jpg", *rose, "-colorspace", "CMYK")
    m.im("jpg_restart.jpg", *rose, "-define", "jpeg:restart-interval=2")
    m.im("jpg_odd.jpg", *odd)
    m.im("jpg_large.jpg", "logo:", "-quality", "80", exif=["-Orientation#=6", when, "-Make=Pixelwharf",
                                                          "-Model=Corpus", "-ISO=200", "-FNumber=2.8"])
    m.im("jpg_exif_full.jpg", *rose, exif=[when, "-CreateDate=2019:07:14 10:20:31", "-ModifyDate=2020:01:02 03:04:05",
                                           "-Make=Pixelwharf", "-Model=Corpus", "-ExposureTime=1/125",
                                           "-FNumber=4", "-ISO=400", "-FocalLength=35", "-Flash=1",
                                           "-UserComment=corpus", "-Artist=nobody",
                                           "-GPSLatitude=31.2", "-GPSLatitudeRef=N"])
    m.im("jpg_exif_res.jpg", *rose, "-units", "PixelsPerInch", "-density", "72",
         exif=["-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches"])
    m.im("jpg_exif_res_cm.jpg", *rose, exif=["-XResolution=118", "-YResolution=118", "-ResolutionUnit=cm"])
    m.im("jpg_exif_res_none.jpg", *rose, "-strip", exif=["-XResolution=2", "-YResolution=1", "-ResolutionUnit=none"])
    m.python("jpg_exif_thumb.jpg", lambda p: exif_with_thumbnail(p))
    m.python("jpg_exif_after_icc.jpg", lambda p: exif_moved(p, 0xE2, with_icc=True))
    m.python("jpg_exif_after_dqt.jpg", lambda p: exif_moved(p, 0xDB))
    m.python("jpg_exif_twice.jpg", lambda p: exif_twice(p))
    m.im("jpg_exif_no_time.jpg", *rose, exif=["-Orientation#=3", "-Make=Pixelwharf"])
    m.im("jpg_comment.jpg", *rose, "-set", "comment", "a comment")
    # BMP: every depth and header.
    for t in ("bmp2", "bmp3", ""):
        for name, src in (("rgb", rose), ("pal", palette16), ("grey", grey), ("bilevel", bilevel)):
            m.im_prefixed((t or "BMP") + ":", "bmp_%s_%s.bmp" % (t or "bmp4", name), *src,
                          "-units", "PixelsPerInch", "-density", "72")
    m.im("bmp_alpha.bmp", *alpha, "-define", "bmp:format=bmp4")
    m.im("bmp_rgb565.bmp", *rose, "-define", "bmp:subtype=RGB565")
    m.im("bmp_argb1555.bmp", *alpha, "-define", "bmp:subtype=ARGB1555")
    m.im("bmp_rle8.bmp", *palette16[:-1], "200", "-compress", "RLE", "-type", "Palette")
    m.python("bmp_topdown.bmp", bmp_top_down)
    for bits in (1, 4, 8, 24, 32):
        m.python("bmp_pillow%d.bmp" % bits, lambda p, b=bits: pillow_bmp(p, b))
    # GIF: hand-built features, sprite animations, every disposal.
    m.job(lambda: run("/usr/bin/python3", os.path.join(m.root, "tests/imagelib/gif_build.py"), m.folder))
    for w, h, n in ((200, 150, 30), (1000, 1000, 300), (320, 240, 40)):
        m.job(lambda w=w, h=h, n=n: run("/usr/bin/python3", os.path.join(m.root, "tests/imagelib/gif_sprites.py"),
                                         m.path("gif_sprites_%dx%d_%d.gif" % (w, h, n)), str(w), str(h), str(n)))
    for d in ("None", "Background", "Previous", "Undefined"):
        m.im("gif_anim_%s.gif" % d.lower(), "-dispose", d, "-delay", "10", "-size", "40x30", "xc:white",
             "-page", "+5+5", "-size", "10x10", "xc:red", "-page", "+20+10", "-size", "12x8", "xc:blue",
             "-page", "+0+0", "-size", "8x8", "xc:lime", "-loop", "0")
    m.im("gif_anim_mixed.gif", "-delay", "20", "-dispose", "None", "-size", "40x30", "xc:yellow",
         "-dispose", "Background", "-page", "+5+5", "-size", "10x10", "xc:red",
         "-dispose", "Previous", "-page", "+15+5", "-size", "10x10", "xc:blue",
         "-dispose", "None", "-page", "+25+15", "-size", "10x10", "xc:green", "-loop", "3")
    m.im("gif_anim_rose.gif", "rose:", "(", "rose:", "-flop", ")", "(", "rose:", "-flip", ")", "-delay", "15",
         "-loop", "0")
    m.im("gif_transparent.gif", "rose:", "-transparent", "rgb(0,0,0)", "-fuzz", "25%")
    m.im("gif_interlaced.gif", *rose, "-interlace", "GIF")
    m.im("gif_still.gif", *palette16)
    m.im("gif_grey.gif", *grey)
    m.im("gif_bilevel.gif", *bilevel)
    m.python("gif_pillow_anim.gif", pillow_anim)
    # TIFF: strips, tiles, compressions, depths, pages, byte orders, planes.
    for comp in ("None", "LZW", "Zip", "JPEG", "RLE"):
        m.im("tif_%s.tif" % comp.lower(), *rose, "-compress", comp)
    m.im("tif_g3.tif", *bilevel, "-compress", "Fax")
    m.im("tif_g4.tif", *bilevel, "-compress", "Group4")
    m.im("tif_lzw_predictor.tif", *rose, "-compress", "LZW", "-define", "tiff:predictor=2")
    m.im("tif_strips1.tif", *rose, "-define", "tiff:rows-per-strip=1")
    m.im("tif_strips7.tif", *rose, "-define", "tiff:rows-per-strip=7", "-compress", "LZW")
    m.im("tif_tiles16.tif", *rose, "-define", "tiff:tile-geometry=16x16")
    m.im("tif_tiles32_zip.tif", *rose, "-define", "tiff:tile-geometry=32x32", "-compress", "Zip")
    m.im("tif_planar.tif", *rose, "-interlace", "Plane")
    m.im("tif_msb.tif", *rose, "-endian", "MSB")
    m.im("tif_16bit.tif", *rose, "-depth", "16")
    m.im("tif_grey16.tif", *grey, "-depth", "16")
    m.im("tif_grey8.tif", *grey, "-depth", "8")
    m.im("tif_grey4.tif", *grey, "-depth", "4")
    m.im("tif_bilevel.tif", *bilevel)
    m.im("tif_palette.tif", *palette16, "-type", "Palette")
    m.im("tif_alpha.tif", *alpha)
    m.im("tif_cmyk.tif", *rose, "-colorspace", "CMYK")
    m.im("tif_pages.tif", "rose:", "(", "-size", "30x20", "xc:red", ")", "(", *grey, ")")
    m.im("tif_odd.tif", *odd)
    m.im("tif_exif_time.tif", *rose, exif=[when, "-IFD0:Orientation#=6"])
    m.job(lambda: gdal_tiffs(m))
    m.job(lambda: tiffcp_tiles(m))
    # The other formats the library reads.
    m.im("ico_multi.ico", "rose:", "-define", "icon:auto-resize=48,32,16")
    m.im("ico_single.ico", "rose:", "-resize", "32x32!")
    m.im("ico_alpha.ico", *alpha, "-resize", "32x32!")
    m.im("ico_png256.ico", "logo:", "-resize", "256x256!", "-define", "icon:auto-resize=256")
    m.im("tga_rgb.tga", *rose)
    m.im("tga_rle.tga", *rose, "-compress", "RLE")
    m.im("tga_alpha.tga", *alpha)
    m.im("tga_grey.tga", *grey)
    m.im("tga_pal.tga", *palette16, "-type", "Palette")
    m.im("tga_topleft.tga", *rose, "-orient", "TopLeft")
    m.im("pcx_rgb.pcx", *rose)
    m.im("pcx_pal.pcx", *palette16, "-type", "Palette")
    m.im("pcx_bilevel.pcx", *bilevel)
    m.im("wbmp_bilevel.wbmp", *bilevel)
    m.im("pnm_p6.ppm", *rose)
    m.im("pnm_p3.ppm", *odd, "-compress", "None")
    m.im("pnm_p5.pgm", *grey)
    m.im("pnm_p2.pgm", *grey, "-compress", "None")
    m.im("pnm_p5_16.pgm", *grey, "-depth", "16")
    m.im("pnm_p6_16.ppm", *rose, "-depth", "16")
    m.im_prefixed("pbm:", "pnm_p4.pnm", *bilevel)
    m.im("ras_rgb.ras", *rose)
    m.im("ras_pal.ras", *palette16, "-type", "Palette")
    m.im("ras_bilevel.ras", *bilevel)
    m.im("jp2_rgb.jp2", *rose)
    m.im("jp2_grey.jp2", *grey)
    m.im("jp2_alpha.jp2", *alpha)
    m.im("j2k_rgb.j2k", *rose)
    m.im("jpc_grey.jpc", *grey)
    m.job(lambda: run("gdal_translate", "-q", "-of", "JP2OpenJPEG", "-co", "REVERSIBLE=YES",
                      m.path("tif_none.tif") if os.path.exists(m.path("tif_none.tif")) else m.path("png_logo.png"),
                      m.path("jp2_gdal.jp2")))
    m.im("pgx_grey.pgx", *grey)
    m.python("pgx_hand8.pgx", lambda p: open(p, "wb").write(b"PG ML +8 16 12\n" + bytes(range(192))))
    m.python("pgx_hand16.pgx", lambda p: open(p, "wb").write(
        b"PG ML +12 8 6\n" + b"".join(struct.pack(">H", i * 85) for i in range(48))))
    m.im("mng_anim.mng", "rose:", "(", "rose:", "-flop", ")", "(", "rose:", "-negate", ")", "-delay", "10")
    m.im("mng_single.mng", *rose)
    m.im("jng_rgb.jng", *rose)
    m.im("psd_rgb.psd", *rose)
    m.im("psd_alpha.psd", *alpha)
    m.im("psd_grey.psd", *grey)
    m.im("psd_layers.psd", "rose:", "(", "rose:", ")", "(", "-size", "20x20", "xc:red", ")")
    m.im("psd_16bit.psd", *rose, "-depth", "16")
    m.im("psd_cmyk.psd", *rose, "-colorspace", "CMYK")
    m.python("ska_pal.ska", ska_file)
    m.job(lambda: run("/usr/bin/python3", os.path.join(m.root, "tests/imagelib/metafile_build.py"), m.folder))


def pillow_picture():
    from PIL import Image
    im = Image.new("RGB", (48, 32))
    im.putdata([((x * 5) % 256, (y * 8) % 256, (x * y) % 256) for y in range(32) for x in range(48)])
    return im


def pillow_png(path, **options):
    pillow_picture().save(path, "PNG", **options)


def pillow_save(path, fmt, **options):
    pillow_picture().save(path, fmt, **options)


def pillow_bmp(path, bits):
    im = pillow_picture()
    if bits == 1:
        im = im.convert("1")
    elif bits == 4:
        im = im.quantize(16)
    elif bits == 8:
        im = im.quantize(200)
    elif bits == 32:
        im = im.convert("RGBA")
        im.putalpha(128)
    im.save(path, "BMP")


def pillow_anim(path):
    from PIL import Image
    frames = []
    for i in range(6):
        im = pillow_picture().rotate(i * 60)
        frames.append(im.quantize(64))
    frames[0].save(path, "GIF", save_all=True, append_images=frames[1:], duration=[50, 80, 120, 50, 80, 120],
                   loop=0, disposal=[0, 1, 2, 3, 1, 2], optimize=False)


def bmp_top_down(path):
    """A 24-bit BMP with a negative height (rows stored top first)."""
    w, h = 13, 7
    row = (w * 3 + 3) & ~3
    pixels = b"".join(bytes([(x * 19) % 256, (y * 37) % 256, 128] * 1)[:3] for y in range(h) for x in range(w))
    body = b"".join(pixels[y * w * 3:(y + 1) * w * 3] + b"\0" * (row - w * 3) for y in range(h))
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    open(path, "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(body), 0, 0, 54) + info + body)


def ska_file(path):
    w, h = 20, 10
    palette = bytes(v for i in range(256) for v in ((i * 7) % 64, (i * 3) % 64, i % 64))
    pixels = bytes((x * 13 + y * 7) % 256 for y in range(h) for x in range(w))
    open(path, "wb").write(struct.pack("<HH", w, h) + b"\x03\0\0\0\x01" + palette + pixels)


def exif_with_thumbnail(path):
    thumb = path + ".thumb.jpg"
    run(IM, "rose:", "-resize", "32x", thumb)
    run(IM, "rose:", path)
    exiftool(path, "-Orientation#=6", "-DateTimeOriginal=2018:01:02 03:04:05", "-ThumbnailImage<=" + thumb)
    os.remove(thumb)


def exif_moved(path, after, with_icc=False):
    icc = "/usr/share/color/icc/ghostscript/srgb.icc"
    run(IM, "rose:", *(["-profile", icc] if with_icc and os.path.exists(icc) else []), path)
    exiftool(path, "-Orientation#=6", "-DateTimeOriginal=2017:05:06 07:08:09", "-XResolution=150",
             "-YResolution=150", "-ResolutionUnit=inches")
    segs, _ = jpeg_segments(open(path, "rb").read())
    if any(s[0] == after for s in segs):
        move_exif_after(path, after)


def exif_twice(path):
    second = path + ".second.jpg"
    run(IM, "rose:", path)
    run(IM, "rose:", second)
    exiftool(path, "-Orientation#=6", "-DateTimeOriginal=2016:01:01 01:01:01")
    exiftool(second, "-Orientation#=3", "-DateTimeOriginal=2015:02:02 02:02:02")
    doubled_exif(path, second)
    os.remove(second)


def gdal_tiffs(m):
    """TIFFs GDAL writes: tiled with overviews, deflate with predictor,
    16-bit, big tiles."""
    src = m.path("gdal_src.png")
    run(IM, "logo:", "-resize", "320x240!", *PNG_PLAIN, src)
    for name, opts in (("tif_gdal_tiled.tif", ["-co", "TILED=YES", "-co", "BLOCKXSIZE=64", "-co", "BLOCKYSIZE=64"]),
                       ("tif_gdal_deflate.tif", ["-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2"]),
                       ("tif_gdal_16bit.tif", ["-ot", "UInt16", "-scale", "0", "255", "0", "65535"]),
                       ("tif_gdal_packbits_tiled.tif", ["-co", "COMPRESS=PACKBITS", "-co", "TILED=YES"]),
                       ("tif_gdal_band_interleave.tif", ["-co", "INTERLEAVE=BAND"])):
        run("gdal_translate", "-q", *opts, src, m.path(name))
        for aux in (m.path(name) + ".aux.xml",):
            if os.path.exists(aux):
                os.remove(aux)
    os.remove(src)
    if os.path.exists(src + ".aux.xml"):
        os.remove(src + ".aux.xml")


def tiffcp_tiles(m):
    src = m.path("tiffcp_src.tif")
    run(IM, "rose:", src)
    run("tiffcp", "-t", "-w", "16", "-l", "16", "-c", "lzw", src, m.path("tif_tiffcp_tiles.tif"))
    run("tiffcp", "-s", "-r", "5", "-c", "zip", src, m.path("tif_tiffcp_strips.tif"))
    os.remove(src)


# ---- damaged copies

def damage(folder, names):
    """Copies of each file cut at several points and with a few bytes
    changed (the places drawn from the file's name, so they are the same
    every run). Returns their names."""
    made = []
    os.makedirs(os.path.join(folder, "damaged"), exist_ok=True)
    for name in names:
        data = open(os.path.join(folder, name), "rb").read()
        if len(data) < 32:
            continue
        stem, ext = os.path.splitext(name)
        for keep in CUTS:
            out = "damaged/%s_cut%d%s" % (stem, round(keep * 100), ext)
            open(os.path.join(folder, out), "wb").write(data[:int(len(data) * keep)])
            made.append(out)
        rng = random.Random(zlib.crc32(name.encode()))
        changed = bytearray(data)
        for _ in range(4):
            i = rng.randrange(len(data) // 4, len(data))
            changed[i] ^= 1 << rng.randrange(8) | 0x40
        out = "damaged/%s_bytes%s" % (stem, ext)
        open(os.path.join(folder, out), "wb").write(bytes(changed))
        made.append(out)
    return made


def corpus_key(repo, corpus_writer):
    """What the corpus is made of: this module, the test writers it runs,
    the camera-file writer's program and the peers' versions."""
    h = hashlib.sha256()
    for path in [os.path.abspath(__file__), corpus_writer,
                 *(os.path.join(repo, p) for p in ("tests/imagelib/gif_build.py", "tests/imagelib/gif_sprites.py",
                                                   "tests/imagelib/metafile_build.py"))]:
        with open(path, "rb") as f:
            h.update(f.read())
    for cmd in ([IM, "-version"], ["exiftool", "-ver"], ["gdalinfo", "--version"]):
        h.update(subprocess.run(cmd, capture_output=True).stdout)
    for root, _, files in sorted(os.walk(os.path.join(repo, "tests/data"))):
        for f in sorted(files):
            h.update(f.encode())
            with open(os.path.join(root, f), "rb") as x:
                h.update(x.read())
    return h.hexdigest()[:16]


def make_corpus(repo, cache, corpus_writer, threads):
    """The corpus folder (made when missing); every picture file in it
    under 'files', with the list of names in 'index'."""
    home = os.path.join(cache, "corpus", corpus_key(repo, corpus_writer))
    index = os.path.join(home, "index")
    if os.path.exists(index):
        return home, [l.rstrip("\n") for l in open(index)]
    shutil.rmtree(home, ignore_errors=True)
    files = os.path.join(home, "files")
    os.makedirs(files)
    print("compare-outputs: making the corpus in %s" % home, flush=True)
    m = Maker(files)
    m.root = repo
    pictures(m)
    m.job(lambda: run(corpus_writer, m.folder))
    errors = m.run_all(threads)
    for e in errors:
        print("compare-outputs: corpus: " + e)
    # The project's own damaged fixtures, as they are.
    for root, _, names in os.walk(os.path.join(repo, "tests/data")):
        for n in sorted(names):
            if n.endswith(".md") or "." not in n:
                continue
            rel = os.path.relpath(os.path.join(root, n), os.path.join(repo, "tests/data"))
            shutil.copyfile(os.path.join(root, n), os.path.join(files, "fixture_" + rel.replace("/", "_")))
    names = sorted(n for n in os.listdir(files) if os.path.isfile(os.path.join(files, n))
                   and not n.endswith(".aux.xml"))
    names += damage(files, [n for n in names if not n.startswith("fixture_")])
    for n in names:
        os.utime(os.path.join(files, n), (FIXED_TIME, FIXED_TIME))
    with open(index + ".part", "w") as f:
        f.write("".join(n + "\n" for n in names))
    os.rename(index + ".part", index)
    return home, names

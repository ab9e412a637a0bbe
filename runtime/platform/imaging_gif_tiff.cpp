// The GIF (giflib) and TIFF (libtiff) adapters, both reading from and writing to memory through
// the libraries' client callbacks. giflib has no quantiser: the GIF encoder takes its palette
// from imaging::quantise.
#include <algorithm>
#include <cstring>

#include <gif_lib.h>
#include <tiffio.h>

#include "runtime/platform/imaging.hpp"
#include "runtime/platform/shared_library.hpp"

#define ZEL_GIF_FUNCTIONS(X)                                                                    \
    X(DGifGetRecordType)                                                                        \
    X(DGifGetExtension)                                                                         \
    X(DGifExtensionToGCB)                                                                       \
    X(DGifGetExtensionNext)                                                                     \
    X(DGifGetImageDesc)                                                                         \
    X(DGifGetLine)                                                                              \
    X(DGifOpen)                                                                                 \
    X(DGifCloseFile)                                                                            \
    X(EGifOpen)                                                                                 \
    X(EGifSetGifVersion)                                                                        \
    X(GifMakeMapObject)                                                                         \
    X(EGifPutScreenDesc)                                                                        \
    X(EGifGCBToExtension)                                                                       \
    X(EGifPutExtension)                                                                         \
    X(EGifPutImageDesc)                                                                         \
    X(EGifPutLine)                                                                              \
    X(EGifCloseFile)                                                                            \
    X(GifFreeMapObject)
ZEL_SHARED_LIBRARY(gif_library, ZEL_GIF_SONAME, ZEL_GIF_FUNCTIONS)
inline const gif_library* gif_api() { return gif_library::get(); }

#define ZEL_TIFF_FUNCTIONS(X)                                                                   \
    X(TIFFSetErrorHandler)                                                                      \
    X(TIFFSetWarningHandler)                                                                    \
    X(TIFFClientOpen)                                                                           \
    X(TIFFGetFieldDefaulted)                                                                    \
    X(TIFFGetField)                                                                             \
    X(TIFFIsTiled)                                                                              \
    X(TIFFScanlineSize64)                                                                       \
    X(TIFFReadScanline)                                                                         \
    X(TIFFReadRGBAImageOriented)                                                                \
    X(TIFFClose)                                                                                \
    X(TIFFSetField)                                                                             \
    X(TIFFDefaultStripSize)                                                                     \
    X(TIFFWriteScanline)                                                                        \
    X(TIFFFlush)
ZEL_SHARED_LIBRARY(tiff_library, ZEL_TIFF_SONAME, ZEL_TIFF_FUNCTIONS)
inline const tiff_library* tiff_api() { return tiff_library::get(); }

namespace zel::imaging {

namespace {

// A read cursor over the caller's bytes for giflib; gif_read never moves at past size, so size -
// at never wraps.
struct memory_reader {
    const u8* bytes;
    std::size_t size;
    std::size_t at = 0;
};

// giflib's input callback: it copies at most what is left and returns that count, 0 once the bytes
// are used up. For example, with size 10, at 8 and n 5, it copies 2 bytes and at becomes 10.
int gif_read(GifFileType* gif, GifByteType* into, int n) {
    auto* r = static_cast<memory_reader*>(gif->UserData);
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->size - r->at);
    std::memcpy(into, r->bytes + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// giflib's output callback: it appends every byte to the vector given to EGifOpen and always
// reports all n as written.
int gif_write(GifFileType* gif, const GifByteType* from, int n) {
    auto* out = static_cast<std::vector<u8>*>(gif->UserData);
    out->insert(out->end(), from, from + n);
    return n;
}

// The first frame read row by row (giflib's whole-file reader would size its buffers from the
// file's claims before any check). The image is the part of the logical screen that the frame
// covers: a few bytes can declare a screen of 2^28 pixels around a frame of one, and the cost
// must follow the pixels the file holds, not the size it claims. The frame's transparent index
// leaves its pixels transparent.
bool read_first_frame(GifFileType* gif, pixels& out) {
    // The logical screen is checked before any record is read, so a zero, negative or oversized
    // screen fails at once.
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || !size_allowed(u32(gif->SWidth), u32(gif->SHeight)))
        return false;
    // Only a graphics control extension met before the frame sets this, and a later one replaces
    // an earlier one.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (gif_api()->DGifGetRecordType(gif, &record) != GIF_OK) return false;
        // A file that ends before any image descriptor has no frame to return.
        if (record == TERMINATE_RECORD_TYPE) return false; // no frame at all
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (gif_api()->DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
            // block[0] is the sub-block's length byte; a graphics control block needs at least 4
            // bytes after it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control{};
                if (gif_api()->DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            // The remaining sub-blocks are read and dropped so that the next DGifGetRecordType
            // starts at a record boundary.
            while (block)
                if (gif_api()->DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
            continue;
        }
        // Record types other than extension, image and terminator are passed over.
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (gif_api()->DGifGetImageDesc(gif) != GIF_OK) return false;
        const GifImageDesc& d = gif->Image;
        // The frame's local colour map is used when it has one, otherwise the global one; with
        // neither the frame fails.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || d.Width <= 0 || d.Height <= 0 || !size_allowed(u32(d.Width), u32(d.Height)))
            return false;
        i64 left = d.Left, top = d.Top;
        // The frame is clipped to the screen. For example, on a 100 by 100 screen a frame at left
        // 90 with width 20 gives right = min(110, 100) = 100, so the image is 10 wide.
        i64 right = std::min<i64>(left + d.Width, gif->SWidth);
        i64 bottom = std::min<i64>(top + d.Height, gif->SHeight);
        // This is true when the frame's origin lies at or beyond the screen's edge.
        if (right <= left || bottom <= top) return false; // nothing of it on the screen
        out.width = u32(right - left);
        out.height = u32(bottom - top);
        // The rows grow as they are decoded: a frame that claims more rows than its data holds
        // fails before its whole size is taken.
        out.words.clear();
        // DGifGetLine always delivers a whole frame row, clipped columns included, so the buffer
        // holds d.Width indexes.
        std::vector<GifPixelType> line(std::size_t(d.Width));
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th
        // from 2, every 2nd from 1.
        static const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        // A frame that is not interlaced is read in one pass of step 1 from row 0.
        int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            int first = d.Interlace ? starts[pass] : 0, step = d.Interlace ? steps[pass] : 1;
            for (int y = first; y < d.Height; y += step) {
                if (gif_api()->DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return false;
                // Rows below the screen must still be decoded so the stream stays in step, but
                // they are dropped.
                if (u32(y) >= out.height) continue;
                // The words reach only to the end of row y. With width 10 and y = 3, reach is 40.
                // An interlaced pass can deliver row 8 before row 1; resize fills the gap with 0,
                // which is transparent black.
                std::size_t reach = (std::size_t(y) + 1) * out.width;
                if (out.words.size() < reach) out.words.resize(reach, 0);
                for (int x = 0; x < d.Width; x++) {
                    int index = line[std::size_t(x)];
                    // The transparent index is checked before the range test, so a transparent
                    // index outside the colour map is still accepted.
                    if (index == transparent) continue;
                    // Any other index past the colour map's end makes the whole decode fail.
                    if (index >= map->ColorCount) return false;
                    // Columns beyond the screen's right edge are clipped after their index has
                    // been checked.
                    if (u32(x) >= out.width) continue;
                    const GifColorType& c = map->Colors[index];
                    // The pixel is packed as 0xAARRGGBB with full alpha; for example, red 0x12,
                    // green 0x34 and blue 0x56 give 0xFF123456.
                    out.words[std::size_t(y) * out.width + std::size_t(x)] =
                        0xFF000000u | u32(c.Red) << 16 | u32(c.Green) << 8 | c.Blue;
                }
            }
        }
        // Rows that the frame never reached, such as rows missing from a short interlaced file
        // that still ended cleanly, stay 0.
        out.words.resize(std::size_t(out.width) * out.height, 0);
        return true;
    }
}

} // namespace

bool decode_gif(const u8* bytes, std::size_t n, pixels& out) {
    if (!gif_api()) return false; // a codec that cannot be loaded fails
    memory_reader reader{bytes, n};
    int error = 0;
    // DGifOpen reads the header through gif_read; reader lives on this stack frame until
    // DGifCloseFile.
    GifFileType* gif = gif_api()->DGifOpen(&reader, gif_read, &error);
    if (!gif) return false;
    bool ok = read_first_frame(gif, out);
    // The handle is closed on success and on failure alike; only read_first_frame's result is
    // returned.
    gif_api()->DGifCloseFile(gif, &error);
    return ok;
}

// Pixels with a stored alpha below 128 become the transparent index; the rest are opaque.
bool encode_gif(const u32* words, u32 width, u32 height, std::vector<u8>& out) {
    if (!gif_api()) return false; // a codec that cannot be loaded fails
    std::size_t count = std::size_t(width) * height;
    bool transparent = false;
    // The scan stops at the first pixel with alpha below 128; one such pixel is enough to reserve
    // a palette slot.
    for (std::size_t i = 0; i < count && !transparent; i++) transparent = (words[i] >> 24) < 128;
    std::vector<u32> opaque;
    opaque.reserve(count);
    // Only pixels kept as opaque go to the quantiser, with their alpha stripped and in image
    // order, so chosen[k] lines up with the k-th of them.
    for (std::size_t i = 0; i < count; i++)
        if ((words[i] >> 24) >= 128) opaque.push_back(words[i] & 0xFFFFFF);
    std::vector<u32> palette;
    std::vector<u8> chosen;
    // With transparency the quantiser gets 255 slots, leaving index 255 or lower free for the
    // transparent colour.
    quantise(opaque.data(), opaque.size(), transparent ? 255 : 256, palette, chosen);
    u32 used = static_cast<u32>(palette.size()) + (transparent ? 1 : 0);
    // bits is the smallest count, at least 1, for which 2^bits covers every index used. For
    // example, 3 used entries give bits 2 and 256 give bits 8.
    int bits = 1;
    while ((1u << bits) < used) bits++;
    // A GIF colour table holds a power-of-two number of entries, so the unused tail is padded with
    // black.
    std::vector<GifColorType> colours(std::size_t(1) << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); i++)
        colours[i] = GifColorType{u8(palette[i] >> 16), u8(palette[i] >> 8), u8(palette[i])};
    // The transparent index sits just after the palette, and it stays at most 255 because the
    // palette was capped at 255.
    int transparent_index = transparent ? static_cast<int>(palette.size()) : NO_TRANSPARENT_COLOR;
    std::vector<u8> indexes(count);
    // k advances only for pixels of alpha 128 or more, which mirrors the filter that built opaque,
    // so each of them gets its own chosen entry.
    for (std::size_t i = 0, k = 0; i < count; i++)
        indexes[i] = (words[i] >> 24) >= 128 ? chosen[k++] : u8(transparent_index);

    int error = 0;
    GifFileType* gif = gif_api()->EGifOpen(&out, gif_write, &error);
    if (!gif) return false;
    // Passing true asks for the newer GIF version, which the graphics control extension written
    // below belongs to.
    gif_api()->EGifSetGifVersion(gif, true);
    ColorMapObject* map = gif_api()->GifMakeMapObject(1 << bits, colours.data());
    // The screen matches the image size, with the colour resolution given as bits, background
    // index 0 and the padded table as the global map.
    bool ok =
        map && gif_api()->EGifPutScreenDesc(gif, int(width), int(height), bits, 0, map) == GIF_OK;
    // The graphics control extension must come before the image descriptor to apply to this frame.
    if (ok && transparent) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = transparent_index;
        GifByteType extension[4];
        std::size_t length = gif_api()->EGifGCBToExtension(&control, extension);
        ok = gif_api()->EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) ==
             GIF_OK;
    }
    // The descriptor has no local map and no interlacing, so the rows use the global table and are
    // written top to bottom.
    ok = ok &&
         gif_api()->EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr) == GIF_OK;
    for (u32 y = 0; ok && y < height; y++)
        ok = gif_api()->EGifPutLine(gif, indexes.data() + std::size_t(y) * width, int(width)) ==
             GIF_OK;
    // Closing writes the trailer and ends the stream; it runs even after an earlier failure, and
    // its own failure also makes the result false.
    if (gif_api()->EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    // The map is freed only after the file is closed.
    gif_api()->GifFreeMapObject(map);
    return ok;
}

// ---- TIFF -----------------------------------------------------------------------------------

namespace {

// One memory stream for libtiff, read-only over the caller's bytes or growing for writing.
struct tiff_stream {
    // bytes is set for reading and out for writing; size is the stream's length and at is the
    // current offset.
    const u8* bytes = nullptr;
    std::vector<u8>* out = nullptr;
    u64 size = 0;
    u64 at = 0;
};

// While writing, reads come from the growing output, so libtiff can read back what it has already
// written. A position at or past the end yields 0 bytes.
tmsize_t tiff_read(thandle_t h, void* into, tmsize_t n) {
    auto* s = static_cast<tiff_stream*>(h);
    const u8* from = s->out ? s->out->data() : s->bytes;
    u64 take = s->at >= s->size ? 0 : std::min<u64>(u64(n), s->size - s->at);
    if (take) std::memcpy(into, from + s->at, take);
    s->at += take;
    return tmsize_t(take);
}

// The vector grows to fit each write; a seek past the end followed by a write leaves a zero-filled
// gap. size follows the furthest byte written.
tmsize_t tiff_write(thandle_t h, void* from, tmsize_t n) {
    auto* s = static_cast<tiff_stream*>(h);
    if (!s->out || n < 0) return 0;
    if (s->at + u64(n) > s->out->size()) s->out->resize(s->at + u64(n));
    std::memcpy(s->out->data() + s->at, from, std::size_t(n));
    s->at += u64(n);
    s->size = std::max<u64>(s->size, s->at);
    return n;
}

// SEEK_SET and any unknown whence count from 0. For example, SEEK_END with offset 0 on a 100-byte
// stream gives 100.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<tiff_stream*>(h);
    u64 base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
    s->at = base + offset;
    return s->at;
}

// Closing does nothing, because the caller owns both the input bytes and the output vector.
int tiff_close(thandle_t) {
    return 0;
}

toff_t tiff_size(thandle_t h) {
    return static_cast<tiff_stream*>(h)->size;
}

// Returning 0 means no mapping, so libtiff reads through tiff_read; the "rm" mode also asks for no
// mapping.
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

TIFF* open_stream(tiff_stream* s, const char* mode) {
    // libtiff would otherwise print every complaint about a damaged file on standard error.
    tiff_api()->TIFFSetErrorHandler(nullptr);
    tiff_api()->TIFFSetWarningHandler(nullptr);
    // "image" is only the name libtiff gives this stream in its messages.
    return tiff_api()->TIFFClientOpen("image", mode, s, tiff_read, tiff_write, tiff_seek,
                                      tiff_close, tiff_size, tiff_map, tiff_unmap);
}

// 8-bit RGB or RGBA strips with unassociated alpha are read as they are, exactly;
// everything else goes through libtiff's RGBA reader, whose output is premultiplied.
bool read_plain_rgb(TIFF* tif, u32 width, u32 height, pixels& out) {
    // These defaults ensure that tags which are absent and have no library default lead to a
    // rejection below, not to guesses.
    u16 bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
    u16* extra = nullptr;
    tiff_api()->TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    tiff_api()->TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    tiff_api()->TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    tiff_api()->TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Photometric is read without a default, so a file that lacks it goes to the general reader.
    if (tiff_api()->TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
    u16 orientation = ORIENTATION_TOPLEFT;
    tiff_api()->TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Alpha is taken only as a single unassociated extra sample on a four-sample pixel.
    bool alpha = samples == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    // On any mismatch the caller falls back to libtiff's RGBA reader, and nothing has been written
    // to out yet.
    if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || tiff_api()->TIFFIsTiled(tif) ||
        !(samples == 3 || alpha) || u64(tiff_api()->TIFFScanlineSize64(tif)) < u64(width) * samples)
        return false;
    std::vector<u8> row(std::size_t(tiff_api()->TIFFScanlineSize64(tif)));
    out.words.resize(u64(width) * height);
    for (u32 y = 0; y < height; y++) {
        // A failure part way through also returns false; the caller then reassigns every word from
        // the RGBA reader.
        if (tiff_api()->TIFFReadScanline(tif, row.data(), y, 0) != 1) return false;
        u32* into = out.words.data() + std::size_t(y) * width;
        for (u32 x = 0; x < width; x++) {
            const u8* p = row.data() + std::size_t(x) * samples;
            // For example, the RGB sample bytes 0x12 0x34 0x56 become 0xFF123456, with alpha 255
            // used when the pixel has only three samples.
            into[x] =
                u32(samples == 4 ? p[3] : 255) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
        }
    }
    return true;
}

} // namespace

bool decode_tiff(const u8* bytes, std::size_t n, pixels& out) {
    if (!tiff_api()) return false; // a codec that cannot be loaded fails
    tiff_stream s;
    s.bytes = bytes;
    s.size = n;
    // "r" opens the stream for reading and "m" turns off memory mapping.
    TIFF* tif = open_stream(&s, "rm");
    if (!tif) return false;
    u32 width = 0, height = 0;
    // ok becomes false when either dimension is missing or zero, or when the size is not allowed.
    bool ok = tiff_api()->TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
              tiff_api()->TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1 && width > 0 &&
              height > 0 && size_allowed(width, height);
    // The width and height are stored even when ok is false.
    out.width = width;
    out.height = height;
    if (ok && !read_plain_rgb(tif, width, height, out)) {
        // The raster is converted in place: one image-sized buffer, not two.
        out.words.assign(u64(width) * height, 0);
        // The final 1 stops the read at the first error; the raster is delivered top-left first to
        // match the plain path.
        ok = tiff_api()->TIFFReadRGBAImageOriented(tif, width, height, out.words.data(),
                                               ORIENTATION_TOPLEFT, 1) == 1;
        if (ok) {
            for (std::size_t i = 0; i < out.words.size(); i++) {
                // Premultiplication is undone with rounding, and fully transparent or opaque
                // pixels are kept as they are. For example, a = 128 and c = 64 give (16320 + 64) /
                // 128 = 128; the min clamps any result above 255.
                u32 p = out.words[i], a = TIFFGetA(p);
                auto plain = [a](u32 c) {
                    return a == 0 || a == 255 ? c : std::min<u32>(255, (c * 255 + a / 2) / a);
                };
                out.words[i] = a << 24 | plain(TIFFGetR(p)) << 16 | plain(TIFFGetG(p)) << 8 |
                               plain(TIFFGetB(p));
            }
        }
    }
    tiff_api()->TIFFClose(tif);
    return ok;
}

bool encode_tiff(const u32* words, u32 width, u32 height, std::vector<u8>& out) {
    if (!tiff_api()) return false; // a codec that cannot be loaded fails
    tiff_stream s;
    s.out = &out;
    TIFF* tif = open_stream(&s, "w");
    if (!tif) return false;
    // Unassociated alpha matches what read_plain_rgb accepts, so a file written here is read back
    // exactly.
    u16 extra[] = {EXTRASAMPLE_UNASSALPHA};
    tiff_api()->TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    tiff_api()->TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    tiff_api()->TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    tiff_api()->TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    tiff_api()->TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    tiff_api()->TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    tiff_api()->TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff_api()->TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tiff_api()->TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // With 0 for the requested size, libtiff picks its own number of rows per strip for this
    // width.
    tiff_api()->TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, tiff_api()->TIFFDefaultStripSize(tif, 0));
    // Each row is converted from the packed ARGB words into R, G, B, A byte order.
    std::vector<u8> row(std::size_t(width) * 4);
    bool ok = true;
    for (u32 y = 0; ok && y < height; y++) {
        const u32* p = words + std::size_t(y) * width;
        for (u32 x = 0; x < width; x++) {
            row[x * 4 + 0] = u8(p[x] >> 16);
            row[x * 4 + 1] = u8(p[x] >> 8);
            row[x * 4 + 2] = u8(p[x]);
            row[x * 4 + 3] = u8(p[x] >> 24);
        }
        ok = tiff_api()->TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    // Flushing writes the pending strips and directory; a failure here makes the result false.
    ok = ok && tiff_api()->TIFFFlush(tif) == 1;
    tiff_api()->TIFFClose(tif);
    // out may arrive with content, and writing starts at offset 0; resizing keeps exactly the
    // bytes the stream reached.
    out.resize(s.size);
    return ok;
}

} // namespace zel::imaging

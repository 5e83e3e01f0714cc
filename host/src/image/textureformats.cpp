// The image formats of texture files, each known by its first bytes.
#include "image/textureformats.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace tqhost {

namespace {

// Whether a file's first bytes show a format: `maybe` where the file ends
// before they tell.
enum class Shows { no, maybe, yes };

// `signature` at `at`: no when a byte of it differs or the file ends before it.
Shows has(std::string_view head, std::string_view signature, size_t at = 0) {
    // A head that ends at or before `at` holds none of the signature, so it shows no rather than
    // maybe.
    if (head.size() <= at) return Shows::no;
    // Only the bytes the head holds are compared: a 3-byte head "\x89PN" against PNG's 8-byte
    // signature gives n = 3, and since they match the result is maybe.
    const size_t n = std::min(signature.size(), head.size() - at);
    if (head.substr(at, n) != signature.substr(0, n)) return Shows::no;
    // Yes only when every byte of the signature was present and matched.
    return n == signature.size() ? Shows::yes : Shows::maybe;
}

// Combines a format's alternative signatures: yes if any shows yes, otherwise maybe if any shows
// maybe, otherwise no.
Shows anyOf(std::initializer_list<Shows> shows) {
    Shows best = Shows::no;
    for (Shows s : shows)
        if (s == Shows::yes || (s == Shows::maybe && best == Shows::no)) best = s;
    return best;
}

// Combines signatures a format needs together, at different offsets: no if any shows no, otherwise
// maybe if any shows maybe, otherwise yes.
Shows allOf(std::initializer_list<Shows> shows) {
    Shows worst = Shows::yes;
    for (Shows s : shows)
        if (s == Shows::no || (s == Shows::maybe && worst == Shows::yes)) worst = s;
    return worst;
}

// Goes through unsigned char so that bytes of 0x80 and above are not sign-extended; the caller
// must have checked that `at` lies within the head.
unsigned byteAt(std::string_view head, size_t at) { return static_cast<unsigned char>(head[at]); }
unsigned little16(std::string_view head, size_t at) { return byteAt(head, at) | byteAt(head, at + 1) << 8; }

// Targa has no signature: its 18-byte header, checked field by field.
Shows targa(std::string_view h) {
    // With no signature to match in part, a head shorter than the header shows no, never maybe.
    if (h.size() < 18) return Shows::no;
    const unsigned mapType = byteAt(h, 1), type = byteAt(h, 2), depth = byteAt(h, 16);
    // Types 1 and 9 are the ones the code treats as mapped, and they require a map type of 1; any
    // type outside the six listed fails.
    const bool mapped = type == 1 || type == 9, known = mapped || type == 2 || type == 3 || type == 10 || type == 11;
    // The 16-bit fields at 12 and 14 must be nonzero, the depth byte one of the five listed, and
    // the top two bits of byte 17 clear.
    const bool ok = mapType <= 1 && known && (!mapped || mapType == 1) && little16(h, 12) > 0 &&
                    little16(h, 14) > 0 && (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32) &&
                    (byteAt(h, 17) & 0xc0) == 0;
    return ok ? Shows::yes : Shows::no;
}

// "BM" and a known size of the header that follows.
Shows bmp(std::string_view h) {
    const Shows start = has(h, "BM");
    // "BM" matched (in full or in part) but the size field is not yet there: maybe, so that a
    // short file can still be taken as BMP.
    if (start == Shows::no || h.size() < 18) return start == Shows::no ? Shows::no : Shows::maybe;
    // A 32-bit little-endian value built from the two 16-bit halves at 14 and 16.
    const unsigned size = little16(h, 14) | little16(h, 16) << 16;
    for (unsigned known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (size == known) return Shows::yes;
    return Shows::no;
}

// "P", the kind (1 to 6, f or F), then white space.
Shows pnm(std::string_view h) {
    // An empty head shows no here, because has() gives no when nothing is at offset 0.
    if (has(h, "P") == Shows::no) return Shows::no;
    if (h.size() < 2) return Shows::maybe;
    if (std::string_view("123456fF").find(h[1]) == std::string_view::npos) return Shows::no;
    if (h.size() < 3) return Shows::maybe;
    // "P6\n" shows yes; "P6x" shows no.
    return std::string_view(" \t\r\n").find(h[2]) != std::string_view::npos ? Shows::yes : Shows::no;
}

// An ISO media file of a still-image brand.
Shows heif(std::string_view h) {
    // The box type sits at offset 4, after the 4-byte field before it.
    const Shows box = has(h, "ftyp", 4);
    // A 10-byte head with "ftyp" at 4 is maybe, because the brand at 8 to 12 is not all there.
    if (box != Shows::yes || h.size() < 12) return box == Shows::no ? Shows::no : Shows::maybe;
    for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
        if (h.substr(8, 4) == brand) return Shows::yes;
    return Shows::no;
}

// An icon directory: reserved 0, type 1 (icon), at least one image.
Shows ico(std::string_view h) {
    const Shows start = has(h, std::string_view("\0\0\1\0", 4));
    // The image count at offset 4 is checked only when the head reaches it.
    if (start != Shows::yes || h.size() < 6) return start;
    return little16(h, 4) > 0 ? Shows::yes : Shows::no;
}

// No signature at the start: the header's revision, 0xfffe, after its two
// windows and five counts.
Shows rla(std::string_view h) {
    // Too short to reach the revision field at 26 and 27, so no; from 28 bytes on the result can
    // only be yes or no.
    if (h.size() < 28) return Shows::no;
    return has(h, "\xff\xfe", 26);
}

// Pairs a format's description with its test; the table's order decides which format wins.
struct KnownFormat {
    TextureFormat format;
    Shows (*shows)(std::string_view head);
};

// PNG first: read by the host itself.
const KnownFormat kKnownFormats[] = {
    {{"PNG", "a", "png", " png ", false}, [](std::string_view h) { return has(h, "\x89PNG\r\n\x1a\n"); }},
    {{"OpenEXR", "an", "openexr", " exr sxr mxr ", false},
     [](std::string_view h) { return has(h, std::string_view("\x76\x2f\x31\x01", 4)); }},
    {{"TIFF", "a", "tiff", " tif tiff tx tex ", false},
     [](std::string_view h) {
         // Four alternatives, one per byte order ("II" or "MM") with either '*' or '+' as the
         // marker.
         return anyOf({has(h, std::string_view("II*\0", 4)), has(h, std::string_view("MM\0*", 4)),
                       has(h, std::string_view("II+\0", 4)), has(h, std::string_view("MM\0+", 4))});
     }},
    {{"JPEG", "a", "jpeg", " jpg jpeg jpe jif jfif jfi ", false},
     [](std::string_view h) { return has(h, "\xff\xd8\xff"); }},
    {{"Radiance HDR", "a", "hdr", " hdr rgbe pic ", false}, [](std::string_view h) { return has(h, "#?"); }},
    {{"Targa", "a", "targa", " tga tpic ", false}, targa},
    {{"BMP", "a", "bmp", " bmp dib ", false}, bmp},
    {{"GIF", "a", "gif", " gif ", false},
     [](std::string_view h) { return anyOf({has(h, "GIF87a"), has(h, "GIF89a")}); }},
    {{"PNM", "a", "pnm", " pnm ppm pgm pbm pfm ", true}, pnm},
    {{"SGI", "an", "sgi", " sgi rgb rgba bw int inta ", false},
     [](std::string_view h) { return has(h, "\x01\xda"); }},
    {{"DPX", "a", "dpx", " dpx ", false}, [](std::string_view h) { return anyOf({has(h, "SDPX"), has(h, "XPDS")}); }},
    {{"IFF", "an", "iff", " iff ", false},
     [](std::string_view h) { return allOf({has(h, "FOR4"), has(h, "CIMG", 8)}); }},
    {{"WebP", "a", "webp", " webp ", true},
     [](std::string_view h) { return allOf({has(h, "RIFF"), has(h, "WEBP", 8)}); }},
    {{"JPEG 2000", "a", "jpeg2000", " jp2 j2k j2c ", false},
     [](std::string_view h) {
         return anyOf({has(h, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)), has(h, "\xff\x4f\xff\x51")});
     }},
    {{"HEIF", "a", "heif", " heic heif avif ", false}, heif},
    {{"PSD", "a", "psd", " psd psb pdd ", false},
     [](std::string_view h) {
         return anyOf({has(h, std::string_view("8BPS\0\1", 6)), has(h, std::string_view("8BPS\0\2", 6))});
     }},
    {{"DDS", "a", "dds", " dds ", false}, [](std::string_view h) { return has(h, "DDS "); }},
    {{"Cineon", "a", "cineon", " cin ", false},
     [](std::string_view h) {
         // The same four bytes in either order.
         return anyOf({has(h, "\x80\x2a\x5f\xd7"), has(h, "\xd7\x5f\x2a\x80")});
     }},
    {{"FITS", "a", "fits", " fits fit fts ", false}, [](std::string_view h) { return has(h, "SIMPLE  ="); }},
    {{"ICO", "an", "ico", " ico ", false}, ico},
    {{"RLA", "an", "rla", " rla ", false}, rla},
    {{"Softimage PIC", "a", "softimage", " pic ", false},
     [](std::string_view h) { return has(h, "\x53\x80\xf6\x34"); }},
    {{"zfile", "a", "zfile", " zfile ", false},
     [](std::string_view h) { return anyOf({has(h, "\xab\x67\x08\x2f"), has(h, "\x2f\x08\x67\xab")}); }},
};

}  // namespace

// Relies on PNG being the table's first entry.
const TextureFormat* pngTextureFormat() { return &kKnownFormats[0].format; }

namespace {

// The format a file's name claims by its extension, if any.
const TextureFormat* formatNamed(const std::string& path) {
    // A dot before the last slash belongs to a directory, so "a.d/file" has no extension.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    // Spaces on both sides make "tif" match " tif " but keep it from matching inside " tiff "; an
    // extension listed twice ("pic") gives the earlier entry, Radiance HDR.
    std::string extension = " " + path.substr(dot + 1) + " ";
    // Lower-cased, so "IMG.PNG" names PNG.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KnownFormat& k : kKnownFormats)
        if (std::string_view(k.format.extensions).find(extension) != std::string_view::npos) return &k.format;
    return nullptr;
}

}  // namespace

std::string notATextureImage(const std::string& path, const std::string& head) {
    const TextureFormat* named = formatNamed(path);
    std::string others;
    for (const KnownFormat& k : kKnownFormats)
        if (&k.format != named) others += std::string(others.empty() ? "" : ", ") + k.format.name;
    char hex[4];
    std::string bytes;
    // At most eight bytes, each as two hex digits, which with the terminator fill `hex`.
    for (size_t i = 0; i < std::min<size_t>(head.size(), 8); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(head[i]));
        bytes += (i ? " " : "") + std::string(hex);
    }
    const std::string first = "; its first bytes are " + bytes;
    if (named) {
        const std::string name = named->name;
        // For "x.png" this reads "it is not a PNG file: it does not start with PNG's signature,
        // …".
        return "it is not " + std::string(named->article) + " " + name + " file: it does not start with " + name +
               "'s signature, nor with that of another image format the host reads (" + others + ")" + first;
    }
    return "it is not an image file the host reads: it does not start with the signature of any (" + others + ")" +
           first;
}

const TextureFormat* textureFormatOf(const std::string& head) {
    const TextureFormat* maybe = nullptr;
    int maybes = 0;
    for (const KnownFormat& k : kKnownFormats) {
        // Only the first kTextureSignatureBytes are tested, even when the caller passes more.
        const Shows shows = k.shows(std::string_view(head).substr(0, kTextureSignatureBytes));
        // The first full match in table order wins, so an earlier entry takes precedence over a
        // later one.
        if (shows == Shows::yes) return &k.format;
        // A maybe counts only when the head is shorter than kTextureSignatureBytes, that is, when
        // the file really ended early.
        if (shows == Shows::maybe && head.size() < kTextureSignatureBytes) {
            maybe = &k.format;
            ++maybes;
        }
    }
    // Exactly one partial match gives that format, and none or several give null: a one-byte file
    // "G" is maybe only for GIF, so it is GIF, while "S" is maybe for DPX, FITS and Softimage PIC,
    // so it is null.
    return maybes == 1 ? maybe : nullptr;
}

std::string textureFirstBytes(const RegularFile& file, const std::string& path) {
    // The buffer is sized for a full head and cut down to what was read.
    std::string head(kTextureSignatureBytes, '\0');
    ssize_t n;
    // pread reads at offset 0 without moving the descriptor's position, and is retried when a
    // signal interrupts it.
    do n = ::pread(file.fd(), &head[0], head.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw FileError(path, std::string("cannot read the texture image: ") + std::strerror(errno));
    // A short file gives a shorter head; an empty file gives an empty head, which shows no format.
    head.resize(static_cast<size_t>(n));
    return head;
}

const TextureFormat* textureFormatOfFile(const std::string& path) {
    try {
        RegularFile file(path, UINT64_MAX, "texture image");
        return textureFormatOf(textureFirstBytes(file, path));
    } catch (const FileError&) {
        return nullptr;
    }
}

}  // namespace tqhost

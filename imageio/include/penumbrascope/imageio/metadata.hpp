// metadata.hpp - what an image file says besides its pixels, carried from the
// input to the output: the colour profile and PNG's colour chunks, the
// resolution, EXIF, XMP and text.
//
// Nothing here changes a pixel: the colour profile describes the pixels as
// they are read and written, in the file's own colour space. Each reader
// fills what its format holds; each writer keeps what its format can hold
// and names the rest in one note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::imageio {

struct Resolution {
    // None: only the ratio of x to y is known (square or not).
    enum class Unit { None, Inch, Centimetre, Metre };
    Unit unit = Unit::Inch;
    double x = 0, y = 0; // pixels per unit, both > 0
};

// PNG's cHRM: CIE x and y of the white point and the primaries, times 100000.
struct Chromaticities {
    uint32_t whiteX = 0, whiteY = 0, redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
    bool operator==(const Chromaticities &) const = default;
};

// One text entry, in UTF-8. The keyword is PNG's (1 to 79 Latin-1
// characters: "Title", "Author", "Description", "Comment", ...); other
// formats' text fields are read under the matching keyword.
struct TextEntry {
    std::string keyword;
    std::string text;
    std::string language;          // iTXt's language tag, if any
    std::string translatedKeyword; // iTXt's, if any
    bool operator==(const TextEntry &) const = default;
};

// Where the image lies on a larger canvas, in its own pixels: PNG's oFFs in
// pixels, TIFF's XPosition/YPosition. The writers take a position from the
// caller, not from here; it is read so that the caller can keep it.
struct CanvasPosition {
    int32_t x = 0;
    int32_t y = 0;
};

struct Metadata {
    std::vector<uint8_t> iccProfile;              // a complete ICC profile, or empty
    std::string iccName;                          // PNG's name for it, if any
    std::optional<uint8_t> srgbIntent;            // PNG's sRGB chunk: the rendering intent
    std::optional<uint32_t> gamma;                // PNG's gAMA: the file gamma times 100000
    std::optional<Chromaticities> chromaticities; // PNG's cHRM
    std::optional<Resolution> resolution;
    std::vector<uint8_t> exif; // TIFF-structured, starting "II*\0" or "MM\0*" (no "Exif\0\0")
    std::string xmp;           // the XMP packet
    std::vector<TextEntry> text;
    // Not dropped with the rest (ReadOptions::keepMetadata): it says where
    // the pixels are, not something about them.
    std::optional<CanvasPosition> position;

    bool empty() const; // of what the writers keep: the position is not counted
};

} // namespace penumbrascope::imageio

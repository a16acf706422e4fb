/* host_interface.h - the contract between the Penumbrascope module and a host.
 *
 * Plain C (C99 and later, C++ too). Every record is standard layout and uses
 * fixed-width types; sizes are checked below for the 64-bit platform.
 *
 * Conventions
 * - Every host operation and entry point returns an int32 code: 0 success,
 *   4 out of memory, 516 a failed suite acquire or release; any other nonzero
 *   code is the host's and is handed back unchanged.
 * - Rectangles (HostRect) are left/top inclusive, right/bottom exclusive.
 *   A null rectangle pointer means "the whole world".
 * - Pixels are Pixel8: alpha, red, green, blue, one byte each, straight
 *   (not premultiplied) alpha.
 * - A PixelWorld's rows start `rowBytes` apart; row 0 is the top row. The host
 *   owns the pixels; `hostPrivate` is the host's and the module never reads it.
 * - A handle is a pointer to a pointer to a host-owned block.
 * - Texts are NUL-terminated UTF-8. FormatText writes at most
 *   HOST_MESSAGE_SIZE bytes (terminator included) and fills only the integer
 *   conversions %d and %ld (an int32 / int64 argument) and %s (a text);
 *   "%%" is a percent sign. It never writes through %n.
 * - Commands 0, 3, 4, 13 and 14 sent without a GlobalData handle change
 *   nothing and return ERR_NOT_SET_UP.
 */
#ifndef PENUMBRASCOPE_HOST_INTERFACE_H
#define PENUMBRASCOPE_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define PS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Codes -------------------------------------------------------------- */

enum {
    ERR_NONE = 0,
    ERR_OUT_OF_MEMORY = 4,
    ERR_SUITE = 516,
    /* A command that needs GlobalData arrived without it. */
    ERR_NOT_SET_UP = 518
};

enum {
    CMD_ABOUT = 0,
    CMD_GLOBAL_SETUP = 1,
    CMD_GLOBAL_TEARDOWN = 3,
    CMD_PARAMS_SETUP = 4,
    CMD_FRAME_SETUP = 10,
    CMD_RENDER = 11,
    CMD_PARAM_CHANGED = 13,
    CMD_UPDATE_CONTROLS = 14
};

/* HostOutput.outFlags / outFlags2 */
#define OUT_FLAG_DISPLAY_MESSAGE 0x100u
#define OUT_FLAG_DEEP_SETUP 0x200u /* set by global setup */
#define OUT_FLAG_REFRESH_UI 0x20000u
#define OUT_FLAG2_SETUP 0x08000000u /* set by global setup */

/* ParamRecord.uiFlags and .flags */
#define PARAM_UI_DISABLED 0x20u
#define PARAM_FLAG_SUPERVISE 0x40u /* host sends CMD_PARAM_CHANGED on change */
#define PARAM_FLAG_CANNOT_INTERP 0x20u

/* ParamRecord.type */
enum {
    PARAM_LAYER = 0,
    PARAM_FIXED_SLIDER = 2,
    PARAM_CHECKBOX = 4,
    PARAM_COLOR = 5,
    PARAM_POINT = 6,
    PARAM_POPUP = 7
};

/* BlurPass flags word: one direction bit, and the channels. */
#define BLUR_HORIZONTAL 0x40u
#define BLUR_VERTICAL 0x20u
#define BLUR_DIRECTION_MASK 0x60u
#define BLUR_ALPHA_ONLY 0x01u
#define BLUR_ALL_CHANNELS 0x0fu

/* GetCallbackAddress routine ids */
#define CALLBACK_BLUR_PASS (-2)

/* CompositeMode.transferMode */
#define TRANSFER_OVER 2

#define EFFECT_KIND 0x65464B54u /* passed to RegisterEffect */
#define STRING_TABLE_OPEN_CODE 4184
#define HOST_MESSAGE_SIZE 256
#define PARAM_NAME_SIZE 32

/* ---- Basic records ------------------------------------------------------ */

typedef int32_t Fixed; /* 16.16; 65536 is 1.0 */
#define FIXED_ONE 65536

typedef struct Pixel8 {
    uint8_t alpha, red, green, blue;
} Pixel8;

typedef struct HostRect {
    int32_t left, top, right, bottom;
} HostRect;

typedef struct Ratio {
    int32_t num;
    uint32_t den;
} Ratio;

typedef struct PixelWorld {
    int32_t width;
    int32_t height;
    int64_t rowBytes;
    Pixel8 *data;
    void *hostPrivate;
} PixelWorld;

typedef void **Handle;
typedef struct HostEffect *EffectRef; /* opaque: names the effect instance */

/* ---- Parameter records -------------------------------------------------- */

typedef struct ParamColor {
    Pixel8 value;
    Pixel8 defaultValue;
} ParamColor;

typedef struct ParamSlider {
    Fixed value;
    char valueText[32];
    char valueDescription[32];
    Fixed validMin, validMax;
    Fixed sliderMin, sliderMax;
    Fixed defaultValue;
    int16_t precision;
    int16_t displayFlags; /* 1: shown as a percentage */
} ParamSlider;

typedef struct ParamPoint {
    Fixed x, y;
    uint8_t reserved[3];
    uint8_t restrictBounds;
    Fixed defaultX, defaultY; /* for a host: percent of the layer's size */
} ParamPoint;

typedef struct ParamPopup {
    int32_t value; /* from 1 */
    int16_t choiceCount;
    int16_t defaultValue;
    const char *choices; /* "a|b|c" */
} ParamPopup;

typedef struct ParamCheckbox {
    int32_t value;
    uint8_t defaultValue;
    uint8_t reserved1;
    int16_t reserved2;
    const char *label;
} ParamCheckbox;

typedef union ParamValue {
    ParamColor color;
    ParamSlider slider;
    ParamPoint point;
    ParamPopup popup;
    ParamCheckbox checkbox;
    PixelWorld layer;
} ParamValue;

typedef struct ParamRecord {
    int32_t id;
    uint32_t uiFlags;
    int16_t reserved1;
    int16_t reserved2;
    int32_t type;
    char name[PARAM_NAME_SIZE];
    uint32_t flags;
    int32_t reserved3;
    ParamValue u;
} ParamRecord;

/* ---- String table ------------------------------------------------------- */

typedef struct StringTableEntry {
    const char *text; /* "key=default text" */
    uint64_t reserved1, reserved2, reserved3;
} StringTableEntry;

typedef struct StringTableHeader {
    const char *tableName;
    uint64_t extent; /* number of entries, sentinel included */
    StringTableEntry *entries;
    uint64_t reserved;
} StringTableHeader;

/* ---- Operation types ---------------------------------------------------- */

typedef struct HostInput HostInput;
typedef struct HostOutput HostOutput;

typedef struct SamplingBlock {
    const PixelWorld *source;
    uint32_t flags; /* 0 */
    uint32_t reserved;
} SamplingBlock;

typedef struct CompositeMode {
    int32_t transferMode;
    uint8_t opacity;
    uint8_t colorOnly;
    uint16_t reserved;
} CompositeMode;

/* Called once per output pixel by IteratePixels. */
typedef int32_t (*PixelFunction)(void *context, int32_t x, int32_t y, Pixel8 *inPixel, Pixel8 *outPixel);

typedef int32_t (*BlurPassFn)(HostInput *in, HostOutput *out, const int32_t passBlock[3], uint32_t flags,
                              PixelWorld *world, double radius);

typedef void (*HostCallback)(void);

typedef struct HostInteractionOps {
    int32_t (*AddParam)(EffectRef effect, int32_t index, const ParamRecord *record);
    int32_t (*OpenStringTable)(void **holder, int32_t code);
    const char *(*LookupString)(void *ref, int32_t index, int32_t zero1, int32_t zero2);
    int32_t (*CloseStringTable)(void **holder);
} HostInteractionOps;

typedef struct HostUtilityOps {
    int32_t (*FormatText)(char *dest, const char *format, ...);
    int32_t (*CopyText)(char *dest, const char *text);
    Handle (*NewHandle)(int64_t size);
    void (*DisposeHandle)(Handle handle);

    int32_t (*FillWorld)(EffectRef effect, const Pixel8 *color, const HostRect *rect, PixelWorld *world);
    int32_t (*CopyWorld)(EffectRef effect, const PixelWorld *src, PixelWorld *dst, const HostRect *srcRect,
                         const HostRect *dstRect);
    int32_t (*NewWorld)(EffectRef effect, int32_t width, int32_t height, uint32_t flags, PixelWorld *world);
    int32_t (*DisposeWorld)(EffectRef effect, PixelWorld *world);
    /* progressStart/End give the range the host reports progress in. */
    int32_t (*IteratePixels)(HostInput *in, int32_t progressStart, int32_t progressEnd, const PixelWorld *src,
                             const HostRect *area, void *context, PixelFunction fn, PixelWorld *dst);
    int32_t (*SampleSubpixel)(EffectRef effect, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out);
    int32_t (*TransferRect)(EffectRef effect, int32_t quality, int32_t modeWord, int32_t field,
                            const HostRect *srcRect, const PixelWorld *src, const CompositeMode *mode,
                            const void *mask, int32_t destX, int32_t destY, PixelWorld *dst);
    int32_t (*GetCallbackAddress)(EffectRef effect, int32_t quality, int32_t modeWord, int32_t routineId,
                                  HostCallback *routine);
} HostUtilityOps;

typedef struct BasicSuite {
    int32_t (*AcquireSuite)(const char *name, int32_t version, const void **suite);
    int32_t (*ReleaseSuite)(const char *name, int32_t version);
} BasicSuite;

#define PARAM_UTILS_SUITE_NAME "Vexel Param Utils Suite"
#define PARAM_UTILS_SUITE_VERSION 3

typedef struct ParamUtilsSuite {
    int32_t (*RefreshParamControl)(EffectRef effect, int32_t index, const ParamRecord *record);
} ParamUtilsSuite;

struct HostInput {
    const HostInteractionOps *interaction;
    const HostUtilityOps *utility;
    EffectRef effectRef;
    int32_t quality;
    int32_t field;
    int32_t outputOriginX;
    int32_t outputOriginY;
    Ratio downsampleX;
    Ratio downsampleY;
    Handle globalData;
    const BasicSuite *basicSuite; /* may be null */
};

struct HostOutput {
    uint32_t version;
    Handle globalData;
    int32_t numParams;
    int32_t width, height;
    int32_t originH, originV;
    uint32_t outFlags;
    char message[HOST_MESSAGE_SIZE];
    uint32_t outFlags2;
};

typedef int32_t (*RegisterEffectFn)(void *hostPtr, const char *displayName, const char *matchName,
                                    const char *category, const char *entryPointName, uint32_t kind,
                                    int32_t major, int32_t minor, int32_t reservedInfo);

/* ---- Module entry points ------------------------------------------------ */

typedef int32_t (*FilterMainFn)(int32_t command, HostInput *in, HostOutput *out, ParamRecord *params[],
                                PixelWorld *output);
typedef int32_t (*PluginDataEntryFn)(void *hostPtr, RegisterEffectFn registerEffect);

#define PARAM_COUNT 10 /* slot 0 (the layer) and nine controls */

/* ---- Fixed sizes -------------------------------------------------------- */

PS_STATIC_ASSERT(sizeof(void *) == 8, "64-bit platform");
PS_STATIC_ASSERT(sizeof(Pixel8) == 4, "Pixel8");
PS_STATIC_ASSERT(sizeof(HostRect) == 16, "HostRect");
PS_STATIC_ASSERT(sizeof(StringTableEntry) == 32, "StringTableEntry");
PS_STATIC_ASSERT(sizeof(StringTableHeader) == 32, "StringTableHeader");
PS_STATIC_ASSERT(offsetof(ParamRecord, name) == 16, "ParamRecord.name");
PS_STATIC_ASSERT(offsetof(ParamRecord, u) == 56, "ParamRecord value area");
PS_STATIC_ASSERT(sizeof(((ParamRecord *)0)->name) == 32, "ParamRecord.name size");
PS_STATIC_ASSERT(sizeof(((HostOutput *)0)->message) == 256, "HostOutput.message size");
PS_STATIC_ASSERT(sizeof(ParamPopup) == 16, "ParamPopup");
PS_STATIC_ASSERT(sizeof(ParamPoint) == 20, "ParamPoint");

#ifdef __cplusplus
}
#endif

#endif

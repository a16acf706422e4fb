// op_tables.cpp - the real operation tables and their fault-injecting twins.
#include "assembly/op_tables.hpp"

#include "base/fault_injection.hpp"
#include "memory/handles.hpp"
#include "params/add_param.hpp"
#include "pixels/pixel_ops.hpp"
#include "strings/string_table.hpp"
#include "suites/suite_broker.hpp"
#include "text/format_text.hpp"

namespace penumbrascope::host::ops {

namespace {

using faults::HostOperation;

// ---- Wrappers used while a fault is armed ----------------------------------

int32_t fAddParam(EffectRef e, int32_t i, const ParamRecord *r) {
    if (faults::hit(HostOperation::AddParam))
        return faults::code();
    return params::addParam(e, i, r);
}
int32_t fOpenStringTable(void **h, int32_t code) {
    if (faults::hit(HostOperation::OpenStringTable))
        return faults::code();
    return strings::openStringTable(h, code);
}
const char *fLookupString(void *ref, int32_t i, int32_t a, int32_t b) {
    if (faults::hit(HostOperation::LookupString))
        return nullptr;
    return strings::lookupString(ref, i, a, b);
}
int32_t fCloseStringTable(void **h) {
    if (faults::hit(HostOperation::CloseStringTable))
        return faults::code();
    return strings::closeStringTable(h);
}
int32_t fFormatText(char *dest, const char *format, ...) {
    if (faults::hit(HostOperation::FormatText))
        return faults::code();
    va_list args;
    va_start(args, format);
    int32_t code = text::formatTextV(dest, format, args);
    va_end(args);
    return code;
}
int32_t fCopyText(char *dest, const char *t) {
    if (faults::hit(HostOperation::CopyText))
        return faults::code();
    return text::copyText(dest, t);
}
Handle fNewHandle(int64_t size) {
    if (faults::hit(HostOperation::NewHandle))
        return nullptr;
    return memory::newHandle(size);
}
int32_t fFillWorld(EffectRef e, const Pixel8 *color, const HostRect *r, PixelWorld *w) {
    if (faults::hit(HostOperation::FillWorld))
        return faults::code();
    return pixels::fillWorld(e, color, r, w);
}
int32_t fCopyWorld(EffectRef e, const PixelWorld *s, PixelWorld *d, const HostRect *sr, const HostRect *dr) {
    if (faults::hit(HostOperation::CopyWorld))
        return faults::code();
    return pixels::copyWorld(e, s, d, sr, dr);
}
int32_t fNewWorld(EffectRef e, int32_t w, int32_t h, uint32_t flags, PixelWorld *world) {
    if (faults::hit(HostOperation::NewWorld))
        return faults::code();
    return pixels::moduleNewWorld(e, w, h, flags, world);
}
int32_t fDisposeWorld(EffectRef e, PixelWorld *w) {
    if (faults::hit(HostOperation::DisposeWorld))
        return faults::code();
    return pixels::disposeWorld(e, w);
}
int32_t fIteratePixels(HostInput *in, int32_t a, int32_t b, const PixelWorld *s, const HostRect *area,
                       void *ctx, PixelFunction fn, PixelWorld *d) {
    if (faults::hit(HostOperation::IteratePixels))
        return faults::code();
    return pixels::iteratePixels(in, a, b, s, area, ctx, fn, d);
}
int32_t fSampleSubpixel(EffectRef e, Fixed x, Fixed y, const SamplingBlock *s, Pixel8 *out) {
    if (faults::hit(HostOperation::SampleSubpixel))
        return faults::code();
    return pixels::sampleSubpixel(e, x, y, s, out);
}
int32_t fTransferRect(EffectRef e, int32_t q, int32_t m, int32_t f, const HostRect *sr, const PixelWorld *s,
                      const CompositeMode *mode, const void *mask, int32_t x, int32_t y, PixelWorld *d) {
    if (faults::hit(HostOperation::TransferRect))
        return faults::code();
    return pixels::transferRect(e, q, m, f, sr, s, mode, mask, x, y, d);
}
int32_t fBlurPass(HostInput *in, HostOutput *out, const int32_t block[3], uint32_t flags, PixelWorld *w,
                  double radius) {
    if (faults::hit(HostOperation::BlurPass))
        return faults::code();
    return pixels::blurPass(in, out, block, flags, w, radius);
}
int32_t fGetCallbackAddress(EffectRef e, int32_t q, int32_t m, int32_t id, HostCallback *routine) {
    if (faults::hit(HostOperation::GetCallbackAddress))
        return faults::code();
    int32_t code = pixels::getCallbackAddress(e, q, m, id, routine);
    if (code == 0 && routine != nullptr && *routine == reinterpret_cast<HostCallback>(&pixels::blurPass))
        *routine = reinterpret_cast<HostCallback>(&fBlurPass);
    return code;
}
int32_t fAcquireSuite(const char *name, int32_t version, const void **suite) {
    if (faults::hit(HostOperation::AcquireSuite)) {
        if (suite != nullptr)
            *suite = nullptr;
        return faults::code();
    }
    return suites::acquireSuite(name, version, suite);
}
int32_t fReleaseSuite(const char *name, int32_t version) {
    if (faults::hit(HostOperation::ReleaseSuite))
        return faults::code();
    return suites::releaseSuite(name, version);
}

const HostInteractionOps kFaultyInteraction{&fAddParam, &fOpenStringTable, &fLookupString,
                                            &fCloseStringTable};
const HostUtilityOps kFaultyUtility{&fFormatText,    &fCopyText,       &fNewHandle,    &memory::disposeHandle,
                                    &fFillWorld,     &fCopyWorld,      &fNewWorld,     &fDisposeWorld,
                                    &fIteratePixels, &fSampleSubpixel, &fTransferRect, &fGetCallbackAddress};
const BasicSuite kFaultyBasicSuite{&fAcquireSuite, &fReleaseSuite};

} // namespace

const HostInteractionOps &interactionOps() {
    static const HostInteractionOps ops{&params::addParam, &strings::openStringTable, &strings::lookupString,
                                        &strings::closeStringTable};
    return ops;
}

const HostUtilityOps &utilityOps() {
    static const HostUtilityOps ops{
        &text::formatText,       &text::copyText,       &memory::newHandle,
        &memory::disposeHandle,  &pixels::fillWorld,    &pixels::copyWorld,
        &pixels::moduleNewWorld, &pixels::disposeWorld, &pixels::iteratePixels,
        &pixels::sampleSubpixel, &pixels::transferRect, &pixels::getCallbackAddress};
    return ops;
}

const BasicSuite &basicSuite() {
    static const BasicSuite suite{&suites::acquireSuite, &suites::releaseSuite};
    return suite;
}

void prepareInput(HostInput &in, HostEffect &effect) {
    bool faulty = faults::armed();
    in.interaction = faulty ? &kFaultyInteraction : &interactionOps();
    in.utility = faulty ? &kFaultyUtility : &utilityOps();
    in.basicSuite = faulty ? &kFaultyBasicSuite : &basicSuite();
    in.effectRef = &effect;
}

} // namespace penumbrascope::host::ops

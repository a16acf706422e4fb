/* entry_points.h - the functions that the module exports to its host. */
#ifndef PENUMBRASCOPE_ENTRY_POINTS_H
#define PENUMBRASCOPE_ENTRY_POINTS_H

#include "export.h"
#include "host_interface.h"

/* Registration: hands each effect to registerEffect. */
PS_EXPORT int32_t PluginDataEntryFunction(void *hostPtr, RegisterEffectFn registerEffect);

/* Every command of the effect. */
PS_EXPORT int32_t FilterMain(int32_t command, HostInput *in, HostOutput *out, ParamRecord *params[],
                             PixelWorld *output);

/* Output bounds (command 10) and render (command 11). */
PS_EXPORT int32_t FrameSetup(HostInput *in, HostOutput *out, ParamRecord *params[], PixelWorld *output);
PS_EXPORT int32_t Render(HostInput *in, HostOutput *out, ParamRecord *params[], PixelWorld *output);

/* Suite helpers: report failures in out->message with bit 0x100. */
PS_EXPORT int32_t Vexel_AcquireSuite(HostInput *in, HostOutput *out, const char *name, int32_t version,
                                     const char *failureText, const void **suite);
PS_EXPORT int32_t Vexel_ReleaseSuite(HostInput *in, HostOutput *out, const char *name, int32_t version,
                                     const char *failureText);

#endif

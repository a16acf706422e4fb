/* export.h - marks the module's nine exported names; everything else is hidden. */
#ifndef PENUMBRASCOPE_EXPORT_H
#define PENUMBRASCOPE_EXPORT_H

#ifdef __cplusplus
#define PS_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PS_EXPORT __attribute__((visibility("default")))
#endif

#endif

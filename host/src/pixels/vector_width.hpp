// vector_width.hpp - which vector width the pixel loops built for several
// widths run at: the widest this processor and its system support, or a
// narrower one a test asks for.
//
// Loops that are built more than once (see blur_pass.cpp) ask for the width
// once per call and run the matching build; every build takes the same
// IEEE steps per lane, so the width changes the time and never the bytes.
// The choice is made at run time rather than by the loader, so that nothing
// runs before the program (and a sanitizer's runtime) has started.
#pragma once

namespace penumbrascope::host::pixels {

enum class VectorWidth { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// The widest width the processor and the system support (Sse2 off x86-64).
VectorWidth widestVectorWidth();

// The width to run at now: the widest, or the one forceVectorWidth set.
VectorWidth vectorWidth();

// Tests: run at `width` (held to the widest), or at the widest again when
// `force` is false.
void forceVectorWidth(bool force, VectorWidth width = VectorWidth::Sse2);

} // namespace penumbrascope::host::pixels

#include "util/vector_state.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define KB_X86_VECTOR_STATE 1
#endif

namespace kb::util {

#ifdef KB_X86_VECTOR_STATE

namespace {

bool hasAvx() noexcept
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// XGETBV with ECX = 1 (the in-use bitmap) exists where CPUID leaf 0Dh,
// sub-leaf 1 sets EAX bit 2.
bool hasXinuse() noexcept
{
    static const bool xinuse = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!hasAvx() || __get_cpuid_max(0, nullptr) < 0xD)
            return false;
        __cpuid_count(0xD, 1, a, b, c, d);
        return (a & (1u << 2)) != 0;
    }();
    return xinuse;
}

__attribute__((target("avx"))) void zeroUpper() noexcept { _mm256_zeroupper(); }

} // namespace

void clearUpperVectorState() noexcept
{
    if (hasAvx())
        zeroUpper();
}

int upperVectorStateInUse() noexcept
{
    if (!hasXinuse())
        return -1;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & (1u << 2)) != 0 ? 1 : 0;
}

void dirtyUpperVectorState() noexcept
{
    if (!hasAvx())
        return;
    // Written in assembly: a compiler clears the halves itself before it
    // returns from code of its own that used them.
    asm volatile("vcmpps $15, %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}

#else

void clearUpperVectorState() noexcept {}
int upperVectorStateInUse() noexcept { return -1; }
void dirtyUpperVectorState() noexcept {}

#endif

} // namespace kb::util

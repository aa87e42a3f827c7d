// The runs painted eight pixels at a time with AVX2. This file alone
// is built with AVX2 enabled and is called only on processors that have it,
// so it uses intrinsics and plain statements only: an inline function or a
// template from a shared header, compiled here, could be the one copy the
// linker keeps for every caller.
#include "display/fan_paint.hpp"

#include <immintrin.h>

#include <cstring>

bool vectorPaintBuilt() { return true; }

void paintRunsVector(const FanPaintJob& job)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i offsetMask = _mm256_set1_epi32(static_cast<int>(~0u >> kTapWeightBits));
    const __m256i rowStep = _mm256_set1_epi32(static_cast<int>(job.rowStep));
    const __m256i rounding = _mm256_set1_epi32(1 << (kWeightBits - 1));
    // A window's row in the interleaved block is the dword A(o) B(o) A(o+1)
    // B(o+1); these lay out each fan's two bytes as the 16-bit values a
    // multiply-add takes.
    const __m256i rowA = _mm256_setr_epi8(0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1,  //
                                          0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1);
    const __m256i rowB = _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1,  //
                                          1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
    // Four colours of BGR0 to twelve bytes of BGR, in each half.
    const __m256i packBgr = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int* const rows = reinterpret_cast<const int*>(job.interleaved);
    const int* const colours = reinterpret_cast<const int*>(job.colours);
    const ptrdiff_t aRow = job.fanA.rowStride, bRow = job.fanB.rowStride, bCol = job.fanB.colStride;
    // Fan B turned: a pixel off row 0 may be stored as four bytes (store
    // order, display/fan_runs.hpp).
    const bool bTurned = bRow == -3;

    const FanTap* runTaps = job.taps;
    uint32_t colourA[8];
    uint32_t colourB[8];
    for (const FanRun* run = job.runs; run != job.runs + job.runCount; runTaps += run->count, ++run) {
        uint8_t* a = job.fanA.origin + run->row * aRow + run->col * 3;
        uint8_t* b = job.fanB.origin + run->row * bRow + run->col * bCol;
        const FanTap* tap = runTaps;
        const BilinearWeights* tapWeights = job.tapWeights + (runTaps - job.taps);
        const bool bWhole = bTurned && run->row > 0;
        for (int left = run->count; left > 0; left -= 8, tap += 8, tapWeights += 8, a += 24, b += 8 * bCol) {
            const int n = left < 8 ? left : 8;
            // Lanes past the run's end read nothing and are not stored.
            const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane);
            const __m256i taps = _mm256_maskload_epi32(reinterpret_cast<const int*>(tap), live);
            const __m256i top = _mm256_and_si256(_mm256_srli_epi32(taps, kTapWeightBits), offsetMask);
            const __m256i bottom = _mm256_add_epi32(top, rowStep);
            const __m256i zero = _mm256_setzero_si256();
            // Each tap's weights as (topLeft, topRight) and (bottomLeft,
            // bottomRight) 16-bit pairs: the low and high dwords of its 8 bytes.
            const __m256i weights0 = _mm256_maskload_epi64(reinterpret_cast<const long long*>(tapWeights),
                                                            _mm256_cvtepi32_epi64(_mm256_castsi256_si128(live)));
            const __m256i weights1 = _mm256_maskload_epi64(reinterpret_cast<const long long*>(tapWeights + 4),
                                                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(live, 1)));
            const __m256i weightsTop = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(weights0), _mm256_castsi256_ps(weights1),
                                                      _MM_SHUFFLE(2, 0, 2, 0))),
                _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i weightsBottom = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(weights0), _mm256_castsi256_ps(weights1),
                                                      _MM_SHUFFLE(3, 1, 3, 1))),
                _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i topRows = _mm256_mask_i32gather_epi32(zero, rows, top, live, 2);
            const __m256i bottomRows = _mm256_mask_i32gather_epi32(zero, rows, bottom, live, 2);
            const __m256i topA = _mm256_shuffle_epi8(topRows, rowA);
            const __m256i bottomA = _mm256_shuffle_epi8(bottomRows, rowA);
            const __m256i topB = _mm256_shuffle_epi8(topRows, rowB);
            const __m256i bottomB = _mm256_shuffle_epi8(bottomRows, rowB);
            // The sum of four weighted bytes plus 2^14, shifted right by 15.
            const __m256i valueA = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(topA, weightsTop),
                                                  _mm256_madd_epi16(bottomA, weightsBottom)),
                                 rounding),
                kWeightBits);
            const __m256i valueB = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(topB, weightsTop),
                                                  _mm256_madd_epi16(bottomB, weightsBottom)),
                                 rounding),
                kWeightBits);
            const __m256i coloursA = _mm256_mask_i32gather_epi32(zero, colours, valueA, live, 4);
            const __m256i coloursB = _mm256_mask_i32gather_epi32(zero, colours, valueB, live, 4);

            if (n == 8) {
                // Exactly 24 bytes: nothing beyond the eighth pixel is touched.
                const __m256i packed = _mm256_shuffle_epi8(coloursA, packBgr);
                const __m128i low = _mm256_castsi256_si128(packed);
                const __m128i high = _mm256_extracti128_si256(packed, 1);
                const int lowTail = _mm_cvtsi128_si32(_mm_srli_si128(low, 8));
                const int highTail = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(a), low);
                std::memcpy(a + 8, &lowTail, 4);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(a + 12), high);
                std::memcpy(a + 20, &highTail, 4);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(colourA), coloursA);
                for (int k = 0; k < n; ++k) std::memcpy(a + 3 * k, &colourA[k], 3);
            }
            if (bWhole && n == 8) {
                const __m128i low = _mm256_castsi256_si128(coloursB);
                const __m128i high = _mm256_extracti128_si256(coloursB, 1);
                const int lane0 = _mm_cvtsi128_si32(low), lane1 = _mm_extract_epi32(low, 1),
                          lane2 = _mm_extract_epi32(low, 2), lane3 = _mm_extract_epi32(low, 3);
                const int lane4 = _mm_cvtsi128_si32(high), lane5 = _mm_extract_epi32(high, 1),
                          lane6 = _mm_extract_epi32(high, 2), lane7 = _mm_extract_epi32(high, 3);
                std::memcpy(b, &lane0, 4);
                std::memcpy(b + bCol, &lane1, 4);
                std::memcpy(b + 2 * bCol, &lane2, 4);
                std::memcpy(b + 3 * bCol, &lane3, 4);
                std::memcpy(b + 4 * bCol, &lane4, 4);
                std::memcpy(b + 5 * bCol, &lane5, 4);
                std::memcpy(b + 6 * bCol, &lane6, 4);
                std::memcpy(b + 7 * bCol, &lane7, 4);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(colourB), coloursB);
                if (bWhole) {
                    for (int k = 0; k < n; ++k) std::memcpy(b + k * bCol, &colourB[k], 4);
                } else {
                    for (int k = 0; k < n; ++k) std::memcpy(b + k * bCol, &colourB[k], 3);
                }
            }
        }
    }
}

void interleaveBlocks(const uint8_t* blockA, const uint8_t* blockB, size_t size, uint8_t* interleaved)
{
    size_t k = 0;
    for (; k + 32 <= size; k += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blockA + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blockB + k));
        // Unpacking works within each 16-byte half: put the halves back in order.
        const __m256i low = _mm256_unpacklo_epi8(a, b);
        const __m256i high = _mm256_unpackhi_epi8(a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(interleaved + 2 * k), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(interleaved + 2 * k + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    for (; k < size; ++k) {
        interleaved[2 * k] = blockA[k];
        interleaved[2 * k + 1] = blockB[k];
    }
}

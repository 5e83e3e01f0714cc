// Images of the host: what is checked of their values. Their files are
// written and read in library.cpp, through the image library.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/bands.h"
#include "image/image.h"

namespace tqhost {

void allocateImage(Image& image, bool zero) {
    // Negative sizes count as zero, giving an empty image. At four floats a pixel, 1920x1080 needs
    // 8,294,400 floats, or 33,177,600 bytes, the size handed to holding with the "WxH" text.
    const size_t values = static_cast<size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 4;
    holding("the image", std::to_string(image.width) + "x" + std::to_string(image.height), values * sizeof(float), [&] {
        // Only `zero` fills with 0; otherwise the vector is only resized, for the render to write
        // each pixel.
        if (zero) image.pixels.assign(values, 0.0f);
        else image.pixels.resize(values);
    });
}

NonFinite countNonFinite(const float* values, size_t count, int channels, int threads) {
    // Fewer than one channel gives all-zero counts, and values past the last whole pixel (when
    // count is not a multiple of channels) are not looked at.
    if (channels < 1) return {};
    const size_t pixels = count / channels;
    std::mutex mutex;
    NonFinite total;
    forEachBand(pixels, threads, [&](size_t first, size_t end) {
        NonFinite n;
        // Each band tallies into its own NonFinite and adds it to the total under the mutex once,
        // so threads meet once per band rather than per value.
        for (size_t i = first * channels; i < end * channels; i += channels) {
            bool bad = false;
            for (int c = 0; c < channels; ++c) {
                float v = values[i + c];
                if (std::isnan(v)) ++n.nans, bad = true;
                else if (std::isinf(v)) ++n.infinities, bad = true;
            }
            // A pixel counts once however many of its values are bad, while each bad value counts
            // by kind: (NaN, inf, 1, 1) adds 1 pixel, 1 NaN and 1 infinity.
            n.pixels += bad;
        }
        std::lock_guard<std::mutex> lock(mutex);
        total.pixels += n.pixels;
        total.nans += n.nans;
        total.infinities += n.infinities;
    }, size_t(1) << 16);
    return total;
}

std::string nonFiniteText(const NonFinite& n) {
    // Nothing is said when no pixel is bad, and "pixel is" is used only for exactly one.
    if (!n.pixels) return {};
    return std::to_string(n.pixels) + (n.pixels == 1 ? " pixel is" : " pixels are") + " not finite (" +
           std::to_string(n.nans) + " NaN, " + std::to_string(n.infinities) + " infinite values)";
}

Unheld countUnheld(const float* values, size_t count, const std::vector<Precision>& precisions, int threads,
                   int dividingAlpha) {
    const size_t channels = precisions.size();
    // No channels means no pixels to split, so every count is zero.
    if (!channels) return {};
    // Per channel: the counter (0 half, 1 8 bits, 2 16 bits, 3 none) and the
    // range it holds. Half rounds to nearest: below 65520 a value rounds to
    // 65504 at most.
    const float halfEnd = std::nextafter(65520.0f, 0.0f), inf = std::numeric_limits<float>::infinity();
    std::vector<int> counter(channels);
    std::vector<float> low(channels), high(channels);
    for (size_t c = 0; c < channels; ++c) {
        switch (precisions[c]) {
        case Precision::Half: counter[c] = 0, low[c] = -halfEnd, high[c] = halfEnd; break;
        case Precision::UInt8: counter[c] = 1, low[c] = 0, high[c] = 1; break;
        case Precision::UInt16: counter[c] = 2, low[c] = 0, high[c] = 1; break;
        // Float's infinite range leaves no finite value outside it, so counter 3 only ever
        // collects zeros and is dropped from the result.
        case Precision::Float: counter[c] = 3, low[c] = -inf, high[c] = inf; break;
        }
    }
    // Channels that a dividing alpha divides: 8 and 16 bits but the alpha.
    std::vector<char> divided(channels, 0);
    // Half and Float channels and the alpha itself are never divided, as unassociate in formats.h
    // skips the alpha.
    for (size_t c = 0; c < channels; ++c)
        divided[c] = dividingAlpha >= 0 && static_cast<int>(c) != dividingAlpha && (counter[c] == 1 || counter[c] == 2);
    std::mutex mutex;
    size_t total[4] = {};
    forEachBand(count / channels, threads, [&](size_t first, size_t end) {
        size_t n[4] = {};
        for (size_t i = first * channels; i < end * channels; i += channels) {
            const float alpha = dividingAlpha >= 0 ? values[i + dividingAlpha] : 1.0f;
            // Alpha of exactly 0 or 1 leaves values as they are, as unassociate leaves steps at 0
            // and at max. So 0.6 at 8 bits is checked as 1.2 and counted as clamped under alpha
            // 0.5, but not under alpha 1.
            const bool divides = alpha > 0.0f && alpha < 1.0f;
            for (size_t c = 0; c < channels; ++c) {
                const float v = values[i + c];
                const float stored = divides && divided[c] ? v / alpha : v;
                // NaN and infinities are countNonFinite's.
                n[counter[c]] += (std::fabs(v) <= FLT_MAX) & (stored < low[c] || stored > high[c]);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (int k = 0; k < 4; ++k) total[k] += n[k];
    }, size_t(1) << 16);
    Unheld unheld;
    unheld.beyondHalf = total[0], unheld.clamped8 = total[1], unheld.clamped16 = total[2];
    return unheld;
}

std::string unheldText(const Unheld& n) {
    std::string text;
    // Each nonzero count adds one phrase, with "; " between them: beyondHalf 1 and clamped8 2 give
    // "1 value beyond half's range (65504) written as infinite; 2 values outside 0 to 1 clamped to
    // 8 bits".
    const auto add = [&](size_t count, const char* what) {
        if (!count) return;
        text += (text.empty() ? "" : "; ") + std::to_string(count) + (count == 1 ? " value " : " values ") + what;
    };
    add(n.beyondHalf, "beyond half's range (65504) written as infinite");
    add(n.clamped8, "outside 0 to 1 clamped to 8 bits");
    add(n.clamped16, "outside 0 to 1 clamped to 16 bits");
    return text;
}

void rgbaFromChannels(const float* channels, int n, float rgba[4]) {
    // One or two channels are grey, or grey and alpha: (0.3, 0.8) gives (0.3, 0.3, 0.3, 0.8), and
    // a lone grey takes alpha 1. Past four channels, the extra ones are ignored.
    if (n <= 2) {
        rgba[0] = rgba[1] = rgba[2] = channels[0];
        rgba[3] = n == 2 ? channels[1] : 1.0f;
        return;
    }
    for (int c = 0; c < 3; ++c) rgba[c] = channels[c];
    rgba[3] = n > 3 ? channels[3] : 1.0f;
}

}  // namespace tqhost

#pragma once
/// Conversions between the values image files store and the host's 16-bit
/// channels and integer IDs. On the way in, 16-bit values are taken as they are,
/// 8-bit ones as c x 257, and real values are clamped to 0 … 1 and rounded to the
/// nearest of 0 … 65535. On the way out a 16-bit value goes back to a channel's
/// own format: 16-bit as is, 8-bit rounded from c / 257, reals as c / 65535.

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/typedesc.h>

#include <cmath>
#include <cstdint>
#include <cstring>

template <typename T>
T LoadValue(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void StoreValue(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

/// An 8-bit channel value as 16 bits: 0 stays 0, 255 becomes 65535.
inline uint16_t Widen8(uint8_t v) { return uint16_t(v * 257u); }

/// A 16-bit value as 8 bits, rounded to nearest: c / 257, halves up.
inline uint8_t Narrow16(uint16_t c) { return uint8_t((uint32_t(c) * 2u + 257u) / 514u); }

/// A real channel value as 16 bits: clamped to 0 … 1, then rounded to nearest
/// (halves away from zero). NaN counts as 0.
inline uint16_t RealTo16(double v) {
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 1.0) return 65535;
    return uint16_t(std::floor(v * 65535.0 + 0.5));
}

/// A 16-bit value as a real: c / 65535, which reads back as the same value.
inline double Real16(uint16_t v) { return double(v) / 65535.0; }

/// True when a real lies outside 0 … 1 or is no number, so the 16-bit view
/// cannot hold it.
inline bool OutsideUnit(double v) { return !(v >= 0.0 && v <= 1.0); }

/// True when a real holds a whole number from 0 to `maximum`.
inline bool IsWholeId(double v, double maximum) {
    return std::isfinite(v) && v >= 0.0 && v <= maximum && v == std::floor(v);
}

/// Calls `f` with a reader that turns one stored value of `type` into the host's
/// 16 bits. Chosen once per channel, so the per-pixel loop inside `f` has no
/// switch. Integer formats other than 8 and 16 bits take OpenImageIO's scaling.
template <typename F>
void With16BitReader(OIIO::TypeDesc type, F&& f) {
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT16:
            f([](const unsigned char* p) { return LoadValue<uint16_t>(p); });
            return;
        case OIIO::TypeDesc::UINT8:
            f([](const unsigned char* p) { return Widen8(LoadValue<uint8_t>(p)); });
            return;
        case OIIO::TypeDesc::HALF:
            f([](const unsigned char* p) { return RealTo16(float(LoadValue<half>(p))); });
            return;
        case OIIO::TypeDesc::FLOAT:
            f([](const unsigned char* p) { return RealTo16(LoadValue<float>(p)); });
            return;
        case OIIO::TypeDesc::DOUBLE:
            f([](const unsigned char* p) { return RealTo16(LoadValue<double>(p)); });
            return;
        default:
            f([type](const unsigned char* p) {
                uint16_t v = 0;
                OIIO::convert_pixel_values(type, p, OIIO::TypeDesc::UINT16, &v, 1);
                return v;
            });
            return;
    }
}

/// Stores a 16-bit value in a channel of `type`, by the rules above; other
/// integer formats take OpenImageIO's scaling.
inline void Store16As(unsigned char* p, OIIO::TypeDesc type, uint16_t c) {
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT16:
            StoreValue(p, c);
            return;
        case OIIO::TypeDesc::UINT8:
            StoreValue(p, Narrow16(c));
            return;
        case OIIO::TypeDesc::HALF:
            StoreValue(p, half(float(Real16(c))));
            return;
        case OIIO::TypeDesc::FLOAT:
            StoreValue(p, float(Real16(c)));
            return;
        case OIIO::TypeDesc::DOUBLE:
            StoreValue(p, Real16(c));
            return;
        default:
            OIIO::convert_pixel_values(OIIO::TypeDesc::UINT16, &c, type, p, 1);
            return;
    }
}

/// Stores a real in a channel of a real format (half, float, double); other
/// formats take it as 16 bits.
inline void StoreReal(unsigned char* p, OIIO::TypeDesc type, double v) {
    switch (type.basetype) {
        case OIIO::TypeDesc::HALF:
            StoreValue(p, half(float(v)));
            return;
        case OIIO::TypeDesc::FLOAT:
            StoreValue(p, float(v));
            return;
        case OIIO::TypeDesc::DOUBLE:
            StoreValue(p, v);
            return;
        default:
            Store16As(p, type, RealTo16(v));
            return;
    }
}

/// What a colour written into a pixel of alpha `a` is multiplied by to be stored
/// premultiplied: `a` itself inside 0 … 1, 0 for none, 1 above (and for NaN,
/// which says nothing of coverage).
inline double PremultiplyFactor(double a) {
    if (a >= 1.0 || std::isnan(a)) return 1.0;
    return a > 0.0 ? a : 0.0;
}

/// A stored value as a number, whatever the channel's format; integer formats
/// give their integer value, not a normalised one. NaN for formats it does not know.
inline double NumericValue(OIIO::TypeDesc type, const unsigned char* p) {
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT8:
            return LoadValue<uint8_t>(p);
        case OIIO::TypeDesc::INT8:
            return LoadValue<int8_t>(p);
        case OIIO::TypeDesc::UINT16:
            return LoadValue<uint16_t>(p);
        case OIIO::TypeDesc::INT16:
            return LoadValue<int16_t>(p);
        case OIIO::TypeDesc::UINT32:
            return LoadValue<uint32_t>(p);
        case OIIO::TypeDesc::INT32:
            return LoadValue<int32_t>(p);
        case OIIO::TypeDesc::UINT64:
            return double(LoadValue<uint64_t>(p));
        case OIIO::TypeDesc::INT64:
            return double(LoadValue<int64_t>(p));
        case OIIO::TypeDesc::HALF:
            return float(LoadValue<half>(p));
        case OIIO::TypeDesc::FLOAT:
            return LoadValue<float>(p);
        case OIIO::TypeDesc::DOUBLE:
            return LoadValue<double>(p);
        default:
            return std::nan("");
    }
}

/// True when `type` holds the whole number `v` exactly.
inline bool HoldsWholeNumber(OIIO::TypeDesc type, uint32_t v) {
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT8:
            return v <= 0xFFu;
        case OIIO::TypeDesc::INT8:
            return v <= 0x7Fu;
        case OIIO::TypeDesc::UINT16:
            return v <= 0xFFFFu;
        case OIIO::TypeDesc::INT16:
            return v <= 0x7FFFu;
        case OIIO::TypeDesc::HALF:
            return double(float(half(float(v)))) == double(v);
        case OIIO::TypeDesc::UINT32:
        case OIIO::TypeDesc::INT32:
        case OIIO::TypeDesc::UINT64:
        case OIIO::TypeDesc::INT64:
        case OIIO::TypeDesc::FLOAT:
        case OIIO::TypeDesc::DOUBLE:
            return true;  // IDs reach 65535 at most
        default:
            return false;
    }
}

/// Stores a whole number in a channel of `type` that holds it (HoldsWholeNumber).
inline void StoreWholeNumber(unsigned char* p, OIIO::TypeDesc type, uint32_t v) {
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT8:
            StoreValue(p, uint8_t(v));
            return;
        case OIIO::TypeDesc::INT8:
            StoreValue(p, int8_t(v));
            return;
        case OIIO::TypeDesc::UINT16:
            StoreValue(p, uint16_t(v));
            return;
        case OIIO::TypeDesc::INT16:
            StoreValue(p, int16_t(v));
            return;
        case OIIO::TypeDesc::HALF:
            StoreValue(p, half(float(v)));
            return;
        case OIIO::TypeDesc::UINT32:
            StoreValue(p, uint32_t(v));
            return;
        case OIIO::TypeDesc::INT32:
            StoreValue(p, int32_t(v));
            return;
        case OIIO::TypeDesc::UINT64:
            StoreValue(p, uint64_t(v));
            return;
        case OIIO::TypeDesc::INT64:
            StoreValue(p, int64_t(v));
            return;
        case OIIO::TypeDesc::DOUBLE:
            StoreValue(p, double(v));
            return;
        default:
            StoreValue(p, float(v));
            return;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bit fields of the settings record's flags word, at their classic positions.
#include <cstdint>

namespace vadrel::serial::dcb {

inline constexpr uint32_t fBinary = 1u << 0;
inline constexpr uint32_t fParity = 1u << 1;
inline constexpr uint32_t fOutxCtsFlow = 1u << 2;
inline constexpr uint32_t fOutxDsrFlow = 1u << 3;
inline constexpr int fDtrControlShift = 4;  // two bits
inline constexpr uint32_t fDsrSensitivity = 1u << 6;
inline constexpr uint32_t fTXContinueOnXoff = 1u << 7;
inline constexpr uint32_t fOutX = 1u << 8;
inline constexpr uint32_t fInX = 1u << 9;
inline constexpr uint32_t fErrorChar = 1u << 10;
inline constexpr uint32_t fNull = 1u << 11;
inline constexpr int fRtsControlShift = 12;  // two bits
inline constexpr uint32_t fAbortOnError = 1u << 14;

inline constexpr uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;

inline constexpr uint32_t dtrControl(uint32_t mode) {
    return mode << fDtrControlShift;
}
inline constexpr uint32_t rtsControl(uint32_t mode) {
    return mode << fRtsControlShift;
}

// A raw port without flow control whose DTR and RTS are plain outputs, as the POSIX backend
// reports it.
inline constexpr uint32_t plainPortFlags =
    fBinary | dtrControl(DTR_CONTROL_ENABLE) | fTXContinueOnXoff | rtsControl(RTS_CONTROL_ENABLE);

}  // namespace vadrel::serial::dcb

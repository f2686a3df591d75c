/*
 * Maps a line's plain numbers to termios constants without touching a port; an unsupported number
 * gives nullopt, which the caller must check for.
 */
#include "serial/termiosline_posix.h"

namespace tolv {

std::optional<speed_t> termiosSpeed(int baud) {
    // A speed_t is a code that need not equal its baud number, so each pair is spelled out.
    static constexpr struct {
        int baud;
        speed_t speed;
    } kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    // Only an exact match counts: 9600 gives B9600, 9601 runs through to nullopt.
    for (const auto& s : kSpeeds) {
        if (s.baud == baud)
            return s.speed;
    }
    return std::nullopt;
}

std::optional<tcflag_t> termiosSize(int dataBits) {
    // These are values of the CSIZE field, not separate flags: clear CSIZE before setting one.
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

}  // namespace tolv

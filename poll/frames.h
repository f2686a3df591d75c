// The six fixed frames of the poll test. Byte strings: std::string holds raw 8-bit bytes.
#pragma once

#include <string>

namespace tolv {

using Bytes = std::string;

// Requests, 17 bytes: EOT, "0119T1010214", step digit, ENQ, CR, LF.
inline const Bytes kRequest1{
    "\x04"
    "0119T10102140"
    "\x05\r\n"};
inline const Bytes kRequest2{
    "\x04"
    "0119T10102141"
    "\x05\r\n"};
inline const Bytes kRequest3{
    "\x04"
    "0119T10102142"
    "\x05\r\n"};

// Replies, 30 bytes: EOT, header, STX, "=0000;", ETX, four check characters, CR, LF.
inline const Bytes kReply1{
    "\x04"
    "0119T1010200140"
    "\x02"
    "=0000;"
    "\x03"
    "0445\r\n"};
inline const Bytes kReply2{
    "\x04"
    "0119T1010200141"
    "\x02"
    "=0000;"
    "\x03"
    "0446\r\n"};
inline const Bytes kReply3{
    "\x04"
    "0119T1010200142"
    "\x02"
    "=0000;"
    "\x03"
    "0447\r\n"};

}  // namespace tolv

// A device unlike the built-in one, for the tests that run a whole program against the
// simulator: another speed, parity, period, reply end and number of steps, and replies with an
// open byte (a sequence digit).
#pragma once

#include <string>

#include "poll/profile.h"
#include "poll/profiletext.h"

namespace testsupport {

inline std::string scaleProfileText() {
    return "; a weighing terminal\n"
           "[Profile]\nVersion=1\nName=Scale\n\n"
           "[Line]\nSpeed=19200\nDataBits=7\nParity=Odd\nStopBits=2\nFlowControl=None\n"
           "RTS=On\nDTR=Off\n\n"
           "[Poll]\nPeriodMs=250\nReplyEnd=Byte\nEndByte=<CR>\n\n"
           "[Step1]\nRequest=<STX>W1<ETX><CR>\nReply=<STX>w1 <?> 0012.50kg<ETX><CR>\n\n"
           "[Step2]\nRequest=<STX>W2<ETX><CR>\nReply=<STX>w2 <?> 0000.00kg<ETX><CR>\n\n"
           "[Step3]\nRequest=<STX>T<ETX><CR>\nReply=<STX>t <?> 0001.25kg<ETX><CR>\n\n"
           "[Step4]\nRequest=<STX>S<ETX><CR>\nReply=<STX>s OK<ETX><CR>\n";
}

// A profile whose replies end by silence, so that --period has a lower bound of its own.
std::string silenceProfileText() {
    tolv::DeviceProfile profile = tolv::builtinProfile();
    profile.name = "Quiet";
    profile.line.parity = tolv::Parity::None;
    profile.replyEnd.kind = tolv::ReplyEnd::Kind::Silence;
    profile.replyEnd.silenceMs = 50;
    return tolv::printProfile(profile);
}

}  // namespace testsupport

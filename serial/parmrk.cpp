/*
 * Decodes marked serial input with a three-state machine that takes one byte at a time. The state
 * outlives the call, so an escape split between two feeds decodes as if it had come whole.
 */
#include "serial/parmrk.h"

namespace tolv {

namespace {
constexpr char kMark = '\xFF';
}

void ParmrkDecoder::feed(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size());
    for (char c : in) {
        switch (state_) {
            case State::Plain:
                if (c == kMark) {
                    state_ = State::SawFF;
                } else {
                    out.push_back(c);
                }
                break;
            case State::SawFF:
                if (c == kMark) {
                    out.push_back(kMark);
                    state_ = State::Plain;
                } else if (c == '\0') {
                    // Nothing is written yet: this 00 belongs to the marking and is no received
                    // NUL.
                    state_ = State::SawFF00;
                } else {
                    // Not a marking the kernel makes: keep both bytes rather than lose data.
                    ++strayMarks_;
                    out.push_back(kMark);
                    out.push_back(c);
                    state_ = State::Plain;
                }
                break;
            // The byte after FF 00 is data even when it is FF, and opens no new escape: FF 00 FF
            // gives one FF and one parity error, FF 00 00 one NUL and one break.
            case State::SawFF00:
                if (c == '\0') {
                    ++breaks_;
                } else {
                    ++parityErrors_;
                }
                out.push_back(c);
                state_ = State::Plain;
                break;
        }
    }
}

std::string ParmrkDecoder::feed(std::string_view in) {
    std::string out;
    feed(in, out);
    return out;
}

}  // namespace tolv

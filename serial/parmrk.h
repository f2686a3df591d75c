// Undoes the input marking of the Linux line discipline with INPCK | PARMRK set:
//   FF FF    a received 0xFF
//   FF 00 c  a byte c received with a parity or framing error (c is passed on unchanged)
//   FF 00 00 a break, or a NUL received with a parity error (the two look the same)
// The marking is the only way to learn of line errors without losing the bad byte or mixing it
// up with a real NUL. An escape may be cut anywhere by the reads, so the decoder keeps its state
// between feeds. It knows nothing of descriptors, so it can be driven from a table or a fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolv {

class ParmrkDecoder {
  public:
    // Decodes `in` and appends the received bytes to `out`. A break comes out as one NUL: the
    // UART did receive an all-zero character, and a parity-bad NUL must not be lost.
    void feed(std::string_view in, std::string& out);
    std::string feed(std::string_view in);

    // Forgets a half-received escape (after a purge the rest of it is gone). Counters stay.
    void reset() noexcept { state_ = State::Plain; }
    // True while the last feed ended inside an escape.
    bool pending() const noexcept { return state_ != State::Plain; }

    std::uint64_t parityErrors() const noexcept { return parityErrors_; }  // FF 00 c, c != 0
    std::uint64_t breaks() const noexcept { return breaks_; }              // FF 00 00
    // Escapes that cannot come from the kernel (FF followed by anything but FF or 00), e.g. bytes
    // queued before the marking was switched on. They are passed on as received.
    std::uint64_t strayMarks() const noexcept { return strayMarks_; }

  private:
    enum class State { Plain, SawFF, SawFF00 };
    State state_ = State::Plain;
    std::uint64_t parityErrors_ = 0;
    std::uint64_t breaks_ = 0;
    std::uint64_t strayMarks_ = 0;
};

}  // namespace tolv

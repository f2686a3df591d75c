// A pseudo-terminal pair standing in for a serial device: the master is the device's end,
// the slave path is what the program opens as its port.
#pragma once

#include <string>

namespace devsim {

class PtyPair {
  public:
    // Opens a new pair, its line raw as a serial line's. The slave descriptor stays open (and is never read) so the port can be
    // closed and opened again without the master seeing a hang-up. Throws std::system_error.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Closes the master and the kept slave: to the program this looks like an unplugged adapter.
    void hangUp();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace devsim

// A program the test starts, with its standard output and standard error on pipes. Started with
// posix_spawn: a fork of the multi-threaded test would not survive ThreadSanitizer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class Child {
  public:
    // argv[0] is the program's path; `env` is added to the test's own environment.
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~Child();  // kills the program if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output, without its line end; waits for it.
    std::string readLine();
    void signal(int sig);
    // Serves events until the program has ended (a broken one is killed after timeoutMs).
    // Returns its exit status, or -1 when a signal ended it.
    int wait(int timeoutMs = 60000);
    // SIGTERM, then wait().
    int terminate();

    // What the program wrote so far (standard output: beyond what readLine() took).
    const std::string& out();
    const std::string& err();

  private:
    void drain();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace testsupport

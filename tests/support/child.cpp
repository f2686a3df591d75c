/*
 * Runs a program with its standard output and standard error on pipes and collects both in memory.
 * The constructor starts it, drain() moves whatever the pipes hold into out_ and err_, and
 * readLine() takes lines off the front of out_. pid_ is above zero only until the program has been
 * reaped, and signalling and waiting depend on that.
 */
#include "support/child.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "tools/harness/harness.h"

extern char** environ;

namespace testsupport {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The caller's entries go before the inherited ones, so a lookup that takes the first match
    // finds them when a name occurs twice.
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid_ = -1;
    // The parent's write ends are closed below as well: read() reports end of file only when no
    // writer is left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(outFd_);
    ::close(errFd_);
}

std::string Child::readLine() {
    std::string line;
    for (;;) {
        if (const auto lf = out_.find('\n'); lf != std::string::npos) {
            line = out_.substr(0, lf);
            out_.erase(0, lf + 1);
            break;
        }
        char buf[512];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            // At end of file or on an error, an unfinished last line is handed out; after that
            // each call returns an empty string.
            line = std::exchange(out_, {});
            break;
        }
        out_.append(buf, static_cast<std::size_t>(n));
    }
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void Child::drain() {
    pollfd fds[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    std::string* into[] = {&out_, &err_};
    while (::poll(fds, 2, 0) > 0) {
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, static_cast<std::size_t>(n));
                    any = true;
                }
            }
        }
        // After the program closes its end, poll() keeps reporting POLLHUP while read() gives 0,
        // so without this the loop would never end.
        if (!any)
            break;
    }
}

void Child::signal(int sig) {
    if (pid_ > 0)
        ::kill(pid_, sig);
}

int Child::wait(int timeoutMs) {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    const bool ended = harness::waitUntil(
        [&] {
            drain();  // a program blocked on a full pipe would never end
            return ::waitpid(pid_, &status, WNOHANG) == pid_;
        },
        timeoutMs);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Already reaped, so the destructor and signal() must not use this pid again; the system may
    // reuse it.
    pid_ = -1;
    drain();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Child::terminate() {
    signal(SIGTERM);
    return wait();
}

const std::string& Child::out() {
    drain();
    return out_;
}

const std::string& Child::err() {
    drain();
    return err_;
}

}  // namespace testsupport

// Walks a command line of options written "--name VALUE" or "--name=VALUE". Plain C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolv {

class OptionReader {
  public:
    explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

    // Moves on to the next argument; false when there is none.
    bool next() {
        if (++at_ >= args_.size())
            return false;
        name_ = args_[at_];
        inlineValue_.reset();
        if (const auto eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue_ = name_.substr(eq + 1);
            name_.resize(eq);
        }
        return true;
    }

    // The option, without "=VALUE".
    const std::string& name() const { return name_; }
    // The argument as given.
    const std::string& argument() const { return args_[at_]; }
    bool hasInlineValue() const { return inlineValue_.has_value(); }

    // The option's value: the text after '=', else the next argument, which it then takes up.
    // Nothing when the line ends here or the next argument is an option itself.
    std::optional<std::string> value() {
        if (inlineValue_)
            return inlineValue_;
        if (at_ + 1 < args_.size() && args_[at_ + 1].rfind("--", 0) != 0)
            return args_[++at_];
        return std::nullopt;
    }

  private:
    const std::vector<std::string>& args_;
    std::size_t at_ = static_cast<std::size_t>(-1);
    std::string name_;
    std::optional<std::string> inlineValue_;
};

}  // namespace tolv

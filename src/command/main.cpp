// The `quorva` command. `quorva dump --format json|csv` over files runs here,
// natively, so that dumping a small file costs no interpreter start-up; every
// other command line (other commands, help, --version, text output, standard
// input, a progress bar, any option not understood here) is handed unchanged
// to the package's full command line, `python -m quorva`, which this one
// matches byte for byte: the same output, errors, warnings and exit status.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/dump_files.hpp"
#include "core/text.hpp"

namespace {

using quorva::DumpFormat;

constexpr std::string_view kProg = "quorva";

// A dump this command runs itself.
struct NativeDump {
    DumpFormat format = DumpFormat::json;
    std::optional<std::int64_t> only;
    std::optional<std::string> tables, definitions;
    std::string progress = "auto";
    std::vector<std::string> files;
};

bool is_decimal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Text that the full command line would show otherwise than this one: not
// UTF-8, or with a line break (which its CSV writer leaves unquoted).
bool shown_alike(std::string_view text) {
    return quorva::is_valid_utf8(text) && text.find_first_of("\r\n") == std::string_view::npos;
}

// The dump of `args` when it is one this command runs exactly as the full
// command line would: each option at most once, spelt out, with a value that
// does not look like an option; the files in one run; nothing else.
std::optional<NativeDump> native_dump(const std::vector<std::string_view>& args) {
    if (args.empty() || args[0] != "dump") return std::nullopt;
    NativeDump dump;
    std::vector<std::string_view> seen;
    bool format_given = false;
    bool files_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!shown_alike(arg)) return std::nullopt;
        if (!arg.starts_with('-')) {
            // Files after an option that follows files are refused by the full parser.
            if (files_ended) return std::nullopt;
            dump.files.emplace_back(arg);
            continue;
        }
        files_ended = !dump.files.empty();
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else {
            if (++i == args.size() || !shown_alike(args[i])) return std::nullopt;
            value = args[i];
            if (value.starts_with('-') && !(name == "--message" && is_decimal(value))) return std::nullopt;
        }
        for (std::string_view before : seen)
            if (before == name) return std::nullopt;
        seen.push_back(name);
        if (name == "--format") {
            if (value != "json" && value != "csv") return std::nullopt;
            dump.format = value == "json" ? DumpFormat::json : DumpFormat::csv;
            format_given = true;
        } else if (name == "--message") {
            if (!is_decimal(value)) return std::nullopt;
            dump.only = std::stoll(std::string(value));
        } else if (name == "--tables") {
            dump.tables.emplace(value);
        } else if (name == "--definitions") {
            dump.definitions.emplace(value);
        } else if (name == "--progress") {
            if (value != "auto" && value != "never") return std::nullopt;
            dump.progress = value;
        } else {
            return std::nullopt;
        }
    }
    if (!format_given || dump.files.empty() || (dump.tables && dump.definitions)) return std::nullopt;
    return dump;
}

// Whether --progress auto shows a bar: for long work (8 MiB of files, or 20
// files) with standard error on a terminal and the output elsewhere.
bool shows_progress(const NativeDump& dump) {
    if (dump.progress != "auto" || !isatty(2) || isatty(1)) return false;
    std::uint64_t total = 0;
    for (const std::string& file : dump.files) {
        struct stat info {};
        if (stat(file.c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total >= (std::uint64_t{8} << 20) || dump.files.size() >= 20;
}

void say(std::string_view kind, std::string_view text) {
    std::string line(kProg);
    line.append(": ").append(kind).append(": ").append(text).append("\n");
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t wrote = ::write(2, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// Runs `python -m quorva` with the same arguments: the interpreter beside this
// executable (a venv's, pyenv's, /usr/local/bin's), else the one the package
// was built with.
[[noreturn]] void hand_to_python(int argc, char** argv) {
    std::vector<std::string> candidates;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string dir(self, static_cast<std::size_t>(length));
        dir.erase(dir.rfind('/') + 1);
        candidates.push_back(dir + "python3");
        candidates.push_back(dir + "python");
    }
    candidates.emplace_back(QUORVA_BUILT_PYTHON);
    for (const std::string& interpreter : candidates) {
        if (interpreter.empty() || access(interpreter.c_str(), X_OK) != 0) continue;
        std::vector<char*> line{const_cast<char*>(interpreter.c_str()), const_cast<char*>("-m"),
                                const_cast<char*>("quorva")};
        line.insert(line.end(), argv + 1, argv + argc);
        line.push_back(nullptr);
        execv(interpreter.c_str(), line.data());
        say("error", "cannot run " + interpreter + ": " + std::strerror(errno));
        std::exit(2);
    }
    std::string looked;
    for (const std::string& interpreter : candidates)
        if (!interpreter.empty()) looked += (looked.empty() ? "" : ", ") + interpreter;
    say("error", "no Python interpreter found for this command line (looked for " + looked + ")");
    std::exit(2);
}

// The cores this process may run on (a CPU affinity mask narrows them).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

// A write to standard output that failed, with its errno.
struct OutputError {
    int error_number;
};

// Standard output. The text that frames the records is held until the next
// records, or the end, are written, so that a failed output is found at the
// same point as by the full command line, which buffers it.
class Output {
public:
    void frame(std::string_view text) { held_ += text; }
    void write(std::string_view text) {
        finish();
        write_all(text);
    }
    void finish() {
        write_all(held_);
        held_.clear();
    }

private:
    static void write_all(std::string_view text) {
        while (!text.empty()) {
            const ssize_t wrote = ::write(1, text.data(), text.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) throw OutputError{errno};
            text.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }

    std::string held_;
};

int run(const NativeDump& dump, const std::string& default_root) {
    if (fcntl(1, F_GETFD) == -1) {
        say("error", "cannot write the output: standard output is closed");
        return 1;
    }
    // The rules of the package's engine: the framing, tables and decoding real files need.
    const quorva::Rules rules = quorva::Rules::full();
    std::optional<quorva::MessageTables> tables;
    try {
        tables.emplace(dump.tables ? quorva::MessageTables::directory(*dump.tables, rules)
                                   : quorva::MessageTables::definitions(
                                         dump.definitions ? *dump.definitions : default_root, rules));
    } catch (const quorva::UnusableTables& error) {
        say("error", error.text);
        return 2;
    }
    // A closed pipe is a failed write (EPIPE), not a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    Output output;
    bool failed = false;
    const quorva::DumpReport report{
        [&](std::string_view text) { output.frame(text); },
        [&](std::string_view text) { output.write(text); },
        [&](std::string_view text) { say("warning", text); },
        [&](std::string_view text) {
            failed = true;
            say("error", text);
        },
    };
    try {
        quorva::dump_files(dump.files, dump.only, dump.format, *tables, rules, usable_cores(), report);
        output.finish();
    } catch (const OutputError& error) {
        // A reader that went away (as with `| head`) has all it wanted: stop quietly.
        if (error.error_number != EPIPE) say("error", std::string("cannot write the output: ") +
                                                          std::strerror(error.error_number));
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::optional<NativeDump> dump = native_dump(args);
    if (!dump || shows_progress(*dump)) hand_to_python(argc, argv);
    std::string default_root;
    if (!dump->tables && !dump->definitions) {
        // Definitions found only through the interpreter's installation are the package's to find.
        default_root = quorva::standard_definitions_root();
        if (default_root.empty()) hand_to_python(argc, argv);
    }
    try {
        return run(*dump, default_root);
    } catch (const std::exception& error) {
        say("error", std::string("internal error: ") + error.what());
        return 1;
    }
}

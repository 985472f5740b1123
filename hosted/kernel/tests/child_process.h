// Helpers for tests that watch a whole run end: a program run as a child process on pipes, and a fresh temporary folder to give it as TMPDIR.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace child_test {

// How a child process ended: its exit status, or the signal that ended it.
struct End {
    bool signalled = false;
    int code = -1;

    bool operator==(const End &) const = default;
};

inline End Exited(int status)
{
    return {false, status};
}

inline End Signalled(int signal)
{
    return {true, signal};
}

inline std::string Describe(const End &end)
{
    return end.signalled ? "ended by signal " + std::to_string(end.code)
                         : "exited with status " + std::to_string(end.code);
}

// A program run as a child process with the test's environment plus
// settings of its own ("NAME=value"), its input on a pipe the test writes,
// its standard output and error together on a pipe the test reads.  A child
// still running when the test lets go of it is killed.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &args,
          const std::vector<std::string> &settings)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> environment = settings;
        for (char **entry = environ; *entry; ++entry) {
            std::string_view name(*entry, std::strcspn(*entry, "="));
            if (std::none_of(settings.begin(), settings.end(), [&](const std::string &setting) {
                    return setting.starts_with(name) && setting.size() > name.size() &&
                           setting[name.size()] == '=';
                }))
                environment.emplace_back(*entry);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (auto &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~Child()
    {
        CloseInput();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (output_ >= 0)
            close(output_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    void Write(std::string_view text)
    {
        while (input_ >= 0 && !text.empty()) {
            ssize_t done = write(input_, text.data(), text.size());
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            text.remove_prefix(size_t(done));
        }
    }

    void CloseInput()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }

    // Fills the pipe the child writes its output to, as a terminal whose
    // output is stopped would: the child's next write waits until the test
    // reads again.
    void BlockOutput()
    {
        std::string path = "/proc/self/fd/" + std::to_string(output_);
        int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            return;
        const std::string filler(4096, '.');
        while (write(writer, filler.data(), filler.size()) > 0) {
        }
        while (write(writer, filler.data(), 1) > 0) {
        }
        close(writer);
    }

    // Reads the output until text appears in what came after the previous
    // match; false when the output ends first.
    bool ReadUntil(std::string_view text)
    {
        for (;;) {
            if (size_t at = output.find(text, matched_); at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            if (!ReadSome())
                return false;
        }
    }

    // Reads the rest of the output and waits for the end (the input stays
    // open: CloseInput ends it).
    End Wait()
    {
        while (ReadSome()) {
        }
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return {};
        ended_ = true;
        return WIFSIGNALED(status) ? Signalled(WTERMSIG(status)) : Exited(WEXITSTATUS(status));
    }

    std::string output; // everything read so far

private:
    bool ReadSome()
    {
        char chunk[4096];
        for (;;) {
            ssize_t got = output_ >= 0 ? read(output_, chunk, sizeof(chunk)) : 0;
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            output.append(chunk, size_t(got));
            return true;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    size_t matched_ = 0;
    bool ended_ = false;
};

// A fresh folder in the host's temporary folder, removed with what is left
// in it when the test lets go of it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tmpdir-test.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }

    // The names of what is in it, in order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

} // namespace child_test

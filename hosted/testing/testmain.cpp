// The main of every test executable: each case needs a fresh hosted platform,
// so a run that selects more than one case runs each in a process of its own.
//
// ctest runs one case per process (--gtest_filter=Suite.Case), and so does a
// developer who names one case: such a run, a listing (--gtest_list_tests)
// and a run with PXA_TEST_IN_PROCESS set go to GoogleTest unchanged.  When
// the filter selects several cases, or one case is repeated, the executable
// becomes their supervisor: it runs /proc/self/exe once per case and repeat
// with the flags it was given and --gtest_filter=<that case>
// --gtest_repeat=1, kills a case that outlives its limit, prints each case's
// verdict (a failed case's output in full, sanitizer reports included) and
// exits non-zero if any case failed.  GoogleTest's flags count alike whether
// given as arguments or in the environment (GTEST_REPEAT and the like).  A
// report file (--gtest_output, GTEST_OUTPUT) tells of the cases of one
// process, so a supervised run refuses it before any case runs.
//
// Environment:
//   PXA_TEST_TIMEOUT     seconds a case may run (default: the executable's
//                        ctest limit)
//   PXA_TEST_JOBS        cases run at once (default 1)
//   PXA_TEST_IN_PROCESS  run every selected case in this process, as plain
//                        GoogleTest does (for a debugger)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The limit a case of this executable has under ctest, when pxa_test() gave
// it a TIMEOUT of its own; else the presets' (PXA_TEST_DEFAULT_LIMIT).
extern "C" const int pxa_test_case_limit __attribute__((weak));

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInProcess[] = "PXA_TEST_IN_PROCESS";

// What one case's process did.
struct Outcome {
  std::string name;
  std::string output;    // its stdout and stderr, interleaved as written
  bool passed = false;
  bool skipped = false;
  std::string reason;    // why it failed, beyond its own output
  long long millis = 0;
};

double EnvNumber(const char* var, double fallback) {
  const char* text = std::getenv(var);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !(value > 0)) {
    std::fprintf(stderr, "%s=%s is not a positive number; using %g\n", var, text, fallback);
    return fallback;
  }
  return value;
}

enum class Read { Data, Nothing, Closed };

// Appends to `out` what `fd` has to read within `wait_ms`.
Read ReadSome(int fd, std::string& out, int wait_ms) {
  pollfd ready = {fd, POLLIN, 0};
  const int n = poll(&ready, 1, wait_ms);
  if (n < 0 && errno == EINTR) return Read::Nothing;
  if (n == 0) return Read::Nothing;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    out.append(buffer, static_cast<size_t>(got));
    return Read::Data;
  }
  return got < 0 && errno == EINTR ? Read::Nothing : Read::Closed;
}

// True once `child` has ended; it is left to be reaped, so that its id (and
// its group's) stays its own until then.
bool Ended(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// True when this process runs no case itself but each selected case in a
// process of its own: when there are several, or one to be repeated (the
// filter and flags are applied by then).
bool Supervised(const testing::UnitTest& unit) {
  return unit.test_to_run_count() > 1 || (unit.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) != 1);
}

// Runs the cases the filter selected, each in a fresh process of this
// executable, and prints their verdicts as GoogleTest would.
class Supervisor {
 public:
  explicit Supervisor(std::vector<std::string> args) : args_(std::move(args)) {}

  // Runs every case in `names` once; returns false if any failed.
  bool RunAll(const std::vector<std::string>& names, int iteration);

 private:
  Outcome RunOne(const std::string& name);
  void Report(const Outcome& outcome);
  void PrintSummary(const std::vector<Outcome>& outcomes, int suites, long long millis);

  std::vector<std::string> args_;  // this run's arguments
  double limit_ = EnvNumber("PXA_TEST_TIMEOUT",
                            &pxa_test_case_limit != nullptr ? pxa_test_case_limit : PXA_TEST_DEFAULT_LIMIT);
  int jobs_ = static_cast<int>(EnvNumber("PXA_TEST_JOBS", 1));
  std::mutex print_;
};

Outcome Supervisor::RunOne(const std::string& name) {
  Outcome outcome;
  outcome.name = name;
  const auto start = Clock::now();

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> strings = args_;
  strings.push_back("--gtest_filter=" + name);
  strings.push_back("--gtest_repeat=1");  // this process repeats
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  int pipe_fds[2];
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.reason = std::string("cannot start: ") + std::strerror(errno);
    if (null_fd >= 0) close(null_fd);
    return outcome;
  }
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, so a case that outlives its limit goes with
    // whatever it started; and it goes if this supervisor dies.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(null_fd, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    execv("/proc/self/exe", argv.data());
    static constexpr char kFailed[] = "exec of /proc/self/exe failed\n";
    (void)!write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
    _exit(127);
  }
  close(null_fd);
  close(pipe_fds[1]);
  if (child < 0) {
    outcome.reason = std::string("cannot start: ") + std::strerror(errno);
    close(pipe_fds[0]);
    return outcome;
  }
  setpgid(child, child);  // as the child does, whichever runs first

  // Read its output until it ends or its limit passes.  The output may stay
  // open after it ended (a process it started holds it), so its end is
  // checked between reads too.
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(limit_));
  int status = 0;
  bool ended = false, timed_out = false, open_output = true;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      timed_out = ended = true;
      break;
    }
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 100));
    if (open_output) {
      const Read read = ReadSome(pipe_fds[0], outcome.output, wait_ms);
      if (read == Read::Data) continue;
      open_output = read != Read::Closed;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
    }
    ended = Ended(child);
  }
  // What it wrote just before it ended.
  while (open_output && ReadSome(pipe_fds[0], outcome.output, 0) == Read::Data) {
  }
  close(pipe_fds[0]);
  if (!timed_out) {
    kill(-child, SIGKILL);  // anything it left running; its id is not reused until reaped
    waitpid(child, &status, 0);
  }

  outcome.millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  char reason[96] = "";
  if (timed_out) {
    std::snprintf(reason, sizeof reason, "timed out after %g s", limit_);
  } else if (WIFSIGNALED(status)) {
    std::snprintf(reason, sizeof reason, "killed by signal %d (%s)", WTERMSIG(status),
                  strsignal(WTERMSIG(status)));
  } else if (WEXITSTATUS(status) != 0) {
    std::snprintf(reason, sizeof reason, "exit code %d", WEXITSTATUS(status));
  } else if (outcome.output.find("1 test from 1 test suite ran.") == std::string::npos) {
    // Its flags left its one case out (GoogleTest prints this line plain
    // with every printer and colour setting).
    std::snprintf(reason, sizeof reason, "ran no case");
  } else {
    outcome.passed = true;
    outcome.skipped = outcome.output.find("[  SKIPPED ] " + name) != std::string::npos;
  }
  outcome.reason = reason;
  return outcome;
}

void Supervisor::Report(const Outcome& o) {
  std::lock_guard lock(print_);
  if (o.passed) {
    std::printf("%s %s (%lld ms)\n", o.skipped ? "[  SKIPPED ]" : "[       OK ]", o.name.c_str(), o.millis);
  } else {
    if (jobs_ > 1) std::printf("[ RUN      ] %s\n", o.name.c_str());
    std::fwrite(o.output.data(), 1, o.output.size(), stdout);
    if (!o.output.empty() && o.output.back() != '\n') std::printf("\n");
    std::printf("[  FAILED  ] %s (%lld ms, %s)\n", o.name.c_str(), o.millis,
                o.reason.empty() ? "failed" : o.reason.c_str());
  }
  std::fflush(stdout);
}

void Supervisor::PrintSummary(const std::vector<Outcome>& outcomes, int suites, long long millis) {
  auto tests = [](size_t n) { return std::to_string(n) + (n == 1 ? " test" : " tests"); };
  size_t passed = 0, skipped = 0, failed = 0;
  for (const auto& o : outcomes) {
    if (!o.passed) ++failed;
    else if (o.skipped) ++skipped;
    else ++passed;
  }
  std::printf("[==========] %s from %d test suite%s ran, each in a process of its own. (%lld ms total)\n",
              tests(outcomes.size()).c_str(), suites, suites == 1 ? "" : "s", millis);
  std::printf("[  PASSED  ] %s.\n", tests(passed).c_str());
  if (skipped > 0) {
    std::printf("[  SKIPPED ] %s, listed below:\n", tests(skipped).c_str());
    for (const auto& o : outcomes)
      if (o.passed && o.skipped) std::printf("[  SKIPPED ] %s\n", o.name.c_str());
  }
  if (failed > 0) {
    std::printf("[  FAILED  ] %s, listed below:\n", tests(failed).c_str());
    for (const auto& o : outcomes)
      if (!o.passed)
        std::printf("[  FAILED  ] %s%s%s%s\n", o.name.c_str(), o.reason.empty() ? "" : " (",
                    o.reason.c_str(), o.reason.empty() ? "" : ")");
    std::printf("\n%2zu FAILED TEST%s\n", failed, failed == 1 ? "" : "S");
  }
  std::fflush(stdout);
}

bool Supervisor::RunAll(const std::vector<std::string>& names, int iteration) {
  const auto start = Clock::now();
  if (iteration > 0) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
  std::printf("[----------] %s case%s, each in a process of its own, %g s each at most\n",
              std::to_string(names.size()).c_str(), names.size() == 1 ? "" : "s", limit_);
  std::fflush(stdout);

  std::vector<Outcome> outcomes(names.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const bool fail_fast = GTEST_FLAG_GET(fail_fast);
  auto work = [&] {
    for (size_t i; !stop && (i = next++) < names.size();) {
      if (jobs_ == 1) {
        std::printf("[ RUN      ] %s\n", names[i].c_str());
        std::fflush(stdout);
      }
      outcomes[i] = RunOne(names[i]);
      Report(outcomes[i]);
      if (fail_fast && !outcomes[i].passed) stop = true;
    }
  };
  std::vector<std::thread> workers;
  for (int j = 1; j < jobs_ && static_cast<size_t>(j) < names.size(); ++j) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();

  // Cases fail-fast left out are not reported.
  std::erase_if(outcomes, [](const Outcome& o) { return o.name.empty(); });
  std::vector<std::string> suites;
  for (const auto& o : outcomes) {
    std::string suite = o.name.substr(0, o.name.find('.'));
    if (std::find(suites.begin(), suites.end(), suite) == suites.end()) suites.push_back(suite);
  }
  PrintSummary(outcomes, static_cast<int>(suites.size()),
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.passed; });
}

// Decides, once GoogleTest has applied the filter and just before the first
// case would run, whether this process runs the cases or supervises them.
class CaseProcesses : public testing::Environment {
 public:
  explicit CaseProcesses(std::vector<std::string> args) : supervisor_(std::move(args)) {}

  bool failed() const { return failed_; }

  void SetUp() override {
    testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (!Supervised(unit)) return;
    std::vector<std::string> names;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *unit.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& info = *suite.GetTestInfo(j);
        if (info.should_run()) names.push_back(std::string(suite.name()) + "." + info.name());
      }
    }
    // GoogleTest's printer and report file would tell of cases that did not
    // run here; the supervisor reports instead.
    testing::TestEventListeners& listeners = unit.listeners();
    delete listeners.Release(listeners.default_result_printer());
    delete listeners.Release(listeners.default_xml_generator());
    // The cases' processes must not supervise in turn, nor take a shard of
    // their single case (this process has read its shard by now).
    setenv(kInProcess, "1", 1);
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    if (!supervisor_.RunAll(names, iteration_++)) failed_ = true;
    GTEST_SKIP();
  }

 private:
  Supervisor supervisor_;
  int iteration_ = 0;
  bool failed_ = false;
};

// Refuses a report file in a supervised run, once the filter is applied and
// before anything runs: each case's process would write it over, and this
// process runs no case to report.
class NoReportOfSeveralProcesses : public testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const testing::UnitTest& unit) override {
    if (!Supervised(unit) || GTEST_FLAG_GET(output).empty()) return;
    std::fprintf(stderr,
                 "--gtest_output/GTEST_OUTPUT refused: this run gives each case and repeat a process of "
                 "its own; name one case without a repeat, or use ctest --output-junit <file>\n");
    std::exit(1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Each case's process gets these and then its own filter and repeat count,
  // which override the same flags given earlier or in the environment.
  std::vector<std::string> args(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  const char* in_process = std::getenv(kInProcess);
  if (in_process != nullptr && *in_process != '\0') return RUN_ALL_TESTS();

  // The supervisor decides per repetition, so it must be asked each time.
  GTEST_FLAG_SET(recreate_environments_when_repeating, true);
  testing::UnitTest::GetInstance()->listeners().Append(new NoReportOfSeveralProcesses);
  auto* cases = new CaseProcesses(std::move(args));
  testing::AddGlobalTestEnvironment(cases);  // GoogleTest owns it
  const int result = RUN_ALL_TESTS();
  return cases->failed() ? 1 : result;
}

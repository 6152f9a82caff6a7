/*
 * Starts child processes with chosen arguments, folder and environment, and collects their exit
 * status and output. runTool puts the tool's path in front and hands over to runCommand, which
 * chains startCommand and waitForExit and then reads the two captured files. startCommand can also
 * be used alone to act on a running process, in which case the caller must wait for the pid.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace tessaline::testing {

std::filesystem::path toolBinary() {
  // The heavy suites run an optimised build of the tool named here.
  if (const char* tool = std::getenv("TESSALINE_TOOL"); tool != nullptr && *tool != '\0') return tool;
  return TESSALINE_BINARY;
}
std::filesystem::path testData(const std::string& name) { return std::filesystem::path(TESSALINE_TEST_DATA) / name; }

std::filesystem::path corpusDir() {
  std::error_code ignored;
  const std::filesystem::path corpus = std::filesystem::weakly_canonical(TESSALINE_CORPUS, ignored);
  // The photos subfolder decides whether the corpus is present; errors along the way also end in
  // the empty path.
  return std::filesystem::is_directory(corpus / "photos", ignored) ? corpus : std::filesystem::path();
}

pid_t startCommand(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                   const std::filesystem::path& outPath, const std::filesystem::path& errPath,
                   const std::vector<std::string>& environment) {
  // execvpe wants mutable char pointers, hence the copy. These arrays are built before the fork
  // because a child of a threaded process should not allocate memory before exec.
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Whole names are compared: a given "PATH=/x" drops the inherited PATH but leaves "PATHEXT=y"
  // alone.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env(environment.begin(), environment.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& given) { return nameOf(given) == nameOf(inherited); })) {
      env.push_back(inherited);
    }
  }
  // Pointers are taken only once env is complete, as a further push_back could move the strings.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string cwd = workingDirectory.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The output files are opened before chdir, so relative paths for them count from the caller's
    // folder. 127 is the shell's status for a command that could not be run, and _exit keeps the
    // child from flushing buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  // A signal can interrupt waitpid, so the call is repeated. The pid must be a child not yet
  // waited for.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // Exit code 3 stays 3; a kill by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ToolResult runCommand(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::vector<std::string>& environment) {
  // Capturing to files instead of pipes lets the child write any amount without blocking while
  // nobody reads. The folder must outlive both reads below.
  TempDir capture;
  ToolResult result;
  result.status =
      waitForExit(startCommand(arguments, workingDirectory, capture / "stdout", capture / "stderr", environment));
  result.out = readFile(capture / "stdout");
  result.err = readFile(capture / "stderr");
  return result;
}

ToolResult runTool(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                   const std::vector<std::string>& environment) {
  std::vector<std::string> command{toolBinary().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCommand(command, workingDirectory, environment);
}

}  // namespace tessaline::testing

/*
 * Turns the exit status of a checker script, run in a child process on a temporary copy of the
 * document, into a gtest result. The child's two output streams go to files in the same folder,
 * and they are read back only once it has ended.
 */
#include "tests/support/json_schema.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/fake/temp_folder.h"
#include "tests/support/child_process.h"

namespace testsupport {

#ifndef _WIN32
namespace {

// A file that cannot be opened reads as an empty string, so missing output does not hide the exit
// status.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace
#endif

::testing::AssertionResult MatchesJsonSchema(const std::string& schemaPath, const std::string& jsonText) {
#ifdef _WIN32
  (void)schemaPath;
  (void)jsonText;
  return ::testing::AssertionSuccess() << "not checked on Windows: its reports are checked on the host";
#else
  // Declared before the child, so the folder is destroyed after it.
  const platform::TempFolder folder;
  if (!folder.WriteFile("document.json", jsonText)) {
    return ::testing::AssertionFailure() << "cannot write the document to " << folder.path();
  }
  ChildProcess::Files files;
  files.stdoutPath = folder.PathOf("out.txt");
  files.stderrPath = folder.PathOf("err.txt");
  std::string error;
  // The system's Python, isolated (-I): a Python of the user's earlier on
  // the PATH, or its site packages, has no say.
  const std::unique_ptr<ChildProcess> child = ChildProcess::Start(
      "/usr/bin/python3", {"-I", GLEAM_CHECK_JSON_SCHEMA, schemaPath, folder.PathOf("document.json")}, files, &error);
  if (!child) return ::testing::AssertionFailure() << "cannot run " << GLEAM_CHECK_JSON_SCHEMA << ": " << error;
  if (!child->WaitFor(120000)) {
    child->Kill();
    // The killed child is waited for before the return removes the folder its output goes to.
    child->Wait();
    return ::testing::AssertionFailure() << GLEAM_CHECK_JSON_SCHEMA << " did not end within two minutes";
  }
  const int status = child->Wait();
  const std::string output = ReadAll(files.stdoutPath) + ReadAll(files.stderrPath);
  if (status == 0) return ::testing::AssertionSuccess();
  // A nonzero status may also mean that the checker itself failed, so its output is quoted with
  // the status.
  return ::testing::AssertionFailure() << "the document does not match " << schemaPath << " (exit status " << status
                                       << "):\n"
                                       << output << "the document:\n"
                                       << jsonText;
#endif
}

}  // namespace testsupport

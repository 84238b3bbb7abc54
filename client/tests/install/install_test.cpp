// client/tests/install/install_test.cpp -- installs libnorv from this build into a temporary
// prefix, builds an outside program against it through find_package(Norv) (shared and static)
// and through pkg-config, and runs each build against a real norvd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "norvd_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Follows the library from the build tree to a working outside program in one test, where each
// step needs the files of the one before. It installs into a temporary prefix, builds the same
// small C program through CMake and through pkg-config, then runs the three executables against
// one server. A failed step ends the test with the captured output of that command. The steps up
// to the builds need no norvd, so they are checked even where the runs are skipped.
const int STEP_TIMEOUT_SEC = 180;  // bound of one install, configure, build or run step

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string report(const ProgramResult& r) {
  return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") +
         "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

TEST(InstalledLibrary, BuildsAndRunsThroughFindPackageAndPkgConfig) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string prefix = tmp.path() + "/prefix";
  const std::string libdir = prefix + "/" + NORV_INSTALL_LIBDIR;

  ProgramResult r = runProgram({NORV_CMAKE_COMMAND, "--install", NORV_BUILD_DIR, "--prefix", prefix,
                                "--component", "norv_client"},
                               {}, "", STEP_TIMEOUT_SEC);
  ASSERT_EQ(0, r.status) << report(r);
  // These are EXPECTs so that one run names every missing file, not just the first.
  for (const std::string& file :
       {prefix + "/include/norv.h", libdir + "/libnorv.a", libdir + "/libnorv.so",
        libdir + "/libnorv.so.1", libdir + "/libnorv.so.1.0.16", libdir + "/pkgconfig/norv.pc",
        libdir + "/cmake/Norv/NorvConfig.cmake", libdir + "/cmake/Norv/NorvConfigVersion.cmake"})
    EXPECT_TRUE(exists(file)) << file;

  // find_package(Norv)
  const std::string build = tmp.path() + "/outside";
  // NORV_OUTSIDE_FLAGS goes to both compiling and linking, as some options have to be given in
  // both places.
  r = runProgram(
      {NORV_CMAKE_COMMAND, "-S", NORV_OUTSIDE_PROJECT, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
       std::string("-DCMAKE_C_COMPILER=") + NORV_C_COMPILER,
       std::string("-DCMAKE_C_FLAGS=") + NORV_OUTSIDE_FLAGS,
       std::string("-DCMAKE_EXE_LINKER_FLAGS=") + NORV_OUTSIDE_FLAGS},
      {}, "", STEP_TIMEOUT_SEC);
  ASSERT_EQ(0, r.status) << report(r);
  r = runProgram({NORV_CMAKE_COMMAND, "--build", build}, {}, "", STEP_TIMEOUT_SEC);
  ASSERT_EQ(0, r.status) << report(r);

  // pkg-config --cflags --libs norv
  const std::vector<std::string> pcEnv = {"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"};
  // The search path points into the temporary prefix, so that pkg-config can find the norv.pc
  // installed there. Its output ends in a newline, which the comparison below includes.
  r = runProgram({"/bin/sh", "-c", "pkg-config --modversion norv"}, pcEnv, "", STEP_TIMEOUT_SEC);
  ASSERT_EQ(0, r.status) << report(r);
  EXPECT_EQ("1.0.16\n", r.out);
  const std::string pcExe = tmp.path() + "/check_pc";
  // The arguments after the script become $0, $1 and $2: the compiler, the source and the output
  // file. They are quoted so that paths with spaces survive, while the flags and the pkg-config
  // output stay unquoted to be split into separate options.
  r = runProgram({"/bin/sh", "-c",
                  std::string("\"$0\" ") + NORV_OUTSIDE_FLAGS +
                      " -std=c99 -Wall -Wextra -pedantic -Werror \"$1\" -o \"$2\" "
                      "$(pkg-config --cflags --libs norv)",
                  NORV_C_COMPILER, std::string(NORV_OUTSIDE_PROJECT) + "/install_check.c", pcExe},
                 pcEnv, "", STEP_TIMEOUT_SEC);
  ASSERT_EQ(0, r.status) << report(r);

  if (!norvdAvailable()) GTEST_SKIP() << "norvd is not built: the outside programs were built only";
  TempDir root;
  // The database directory is made before the server starts, since the outside program selects a
  // database but never creates one.
  ASSERT_EQ(0, mkdir((root.path() + "/norvdb").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root.path() + "/norvdb/outside_db").c_str(), 0755));
  NorvdProcess server;
  ASSERT_TRUE(server.start(root.path())) << server.stderrText();
  for (const std::string& exe : {build + "/check_shared", build + "/check_static", pcExe}) {
    SCOPED_TRACE(exe);
    // LD_LIBRARY_PATH lets the loader find the shared library, because the temporary prefix is not
    // on its default search path.
    r = runProgram({exe, "127.0.0.1", "outside_db"},
                   {"NORV_TCP_PORT=" + std::to_string(server.port()), "LD_LIBRARY_PATH=" + libdir},
                   "", STEP_TIMEOUT_SEC);
    EXPECT_EQ(0, r.status) << report(r);
    // This is the line install_check prints after connecting. It shows the version from the
    // installed header next to what the running server reported.
    EXPECT_NE(
        std::string::npos,
        r.out.find("library 1.0.16, server 1.0.16 for OS/2, protocol 6, 127.0.0.1 via TCP/IP\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("database: outside_db\n")) << r.out;
  }
  EXPECT_TRUE(server.stop()) << server.stderrText();
}

}  // namespace

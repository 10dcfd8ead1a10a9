// The program is one self-contained image: its traceback names it in every
// frame, from the file it was started from, whatever name it was started by.
#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "support/traceback_lines.h"

namespace {

// True when path is an ELF program that names no dynamic loader.
bool is_static_elf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  if (std::string(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG) return false;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::size_t>(i) * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

// The image fields of the frame lines of a run's standard error.
std::vector<std::string> frame_images(const RunResult& run) {
  std::vector<std::string> images;
  for (const std::string& line : lines_of(run.err)) {
    FrameLine frame;
    if (parse_frame_line(line, &frame)) images.push_back(frame.image);
  }
  return images;
}

TEST(StaticImage, EveryFrameNamesTheProgramWhateverItWasStartedAs) {
  const std::string program = program_under_test();
  if (!is_static_elf(program)) {
    GTEST_SKIP() << program << " is not one static ELF image (linked dynamically, or a wrapper)";
  }
  const TempDir dir;
  const std::string renamed = dir.file("renamed-switch");
  ASSERT_EQ(symlink(program.c_str(), renamed.c_str()), 0);
  const std::string expected = std::string("bistable-switch") + std::string(2, ' ');
  for (const std::string& path : {program, renamed}) {
    SCOPED_TRACE(path);
    RunOptions options = with_input("");
    options.program = path;
    const RunResult run = run_program(options);
    ASSERT_EQ(run.status, 24) << run.err;
    const std::vector<std::string> images = frame_images(run);
    // main_program, main and the start-up code at least.
    ASSERT_GE(images.size(), 3u) << run.err;
    for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(images[i], expected) << "frame " << i;
  }
}

}  // namespace

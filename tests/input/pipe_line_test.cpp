// Standard input from a pipe is read up to the line feed, never past it: a
// line that arrives in pieces is one record, and what follows its line feed
// stays in the pipe for whoever reads it next.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "input/record_reader.h"
#include "input_test_support.h"
#include "platform/platform.h"

namespace {

using input_test::connection_on;
using input_test::current_record;
using input_test::Pipe;
using input_test::StdinSwap;

// A line whose first part arrives before the rest is still one record: the
// pause is not taken for the end of the input's last line.
TEST(PipeLine, LineArrivingInPiecesIsOneRecord) {
  Pipe pipe("2.", true);
  StdinSwap swap(pipe.read_end);
  UnitConnection c = connection_on(STDIN_FILENO);
  ASSERT_EQ(c.device, platform::FileType::pipe);
  std::thread late_writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(pipe.write_end, "5e1\nrest\n");
  });
  ASSERT_EQ(read_record(c), 0u);
  late_writer.join();
  EXPECT_EQ(current_record(c), "2.5e1");
  char rest[16];
  EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "rest\n");
}

}  // namespace

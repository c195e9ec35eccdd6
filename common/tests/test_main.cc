#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // A client that stops reading (a refused head, a reply over its limit) must not kill
  // the test servers writing to it.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

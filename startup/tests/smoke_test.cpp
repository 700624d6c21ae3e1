/*
 * Checks that GoogleTest, Boost and threads compile, link and start in the test build.
 */
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/program_options.hpp>
#include <thread>
TEST(Smoke, ThreadsAndBoost) {
  boost::asio::io_context io;
  boost::program_options::options_description d("x");
  std::thread t([] {});
  t.join();
  EXPECT_EQ(1, 1);
}

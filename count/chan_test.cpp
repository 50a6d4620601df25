#include "count/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace count {
namespace {

TEST(Chan, SendCompletesOnlyWhenTheValueIsReceived) {
  Chan ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    Send(ch, 42);
    sent = true;
  });
  // However long the sender runs, it cannot finish a send nobody has received.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(Recv(ch), 42);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, ReceiveWaitsForASender) {
  Chan ch;
  std::atomic<bool> received{false};
  std::thread receiver([&] {
    EXPECT_EQ(Recv(ch), 7);
    received = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(received.load());
  Send(ch, 7);
  receiver.join();
  EXPECT_TRUE(received.load());
}

TEST(Chan, ManySendersEachDeliverExactlyOnce) {
  Chan ch;
  constexpr int kSenders = 64;
  std::vector<std::thread> senders;
  senders.reserve(kSenders);
  for (int i = 0; i < kSenders; ++i) senders.emplace_back([&ch, i] { Send(ch, i); });
  std::multiset<Count> got;
  for (int i = 0; i < kSenders; ++i) got.insert(Recv(ch));
  for (auto& t : senders) t.join();
  std::multiset<Count> want;
  for (int i = 0; i < kSenders; ++i) want.insert(i);
  EXPECT_EQ(got, want);
}

// A released sender touches the channel no more, so the receiver may destroy it as
// soon as it has taken the last value, with senders still returning from Send. The
// sanitizer builds catch any late touch of the freed channel.
TEST(Chan, MayBeDestroyedOnceTheLastValueIsTaken) {
  constexpr int kSenders = 8;
  for (int round = 0; round < 200; ++round) {
    auto ch = std::make_unique<Chan>();
    std::vector<std::thread> senders;
    senders.reserve(kSenders);
    for (int i = 0; i < kSenders; ++i) senders.emplace_back([c = ch.get(), i] { Send(*c, i); });
    Count sum = 0;
    for (int i = 0; i < kSenders; ++i) sum += Recv(*ch);
    ch.reset();
    for (auto& t : senders) t.join();
    EXPECT_EQ(sum, kSenders * (kSenders - 1) / 2);
  }
}

}  // namespace
}  // namespace count

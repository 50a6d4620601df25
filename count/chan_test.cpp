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

// TryRecv never waits: it takes the oldest offered value, releases its sender, and
// wakes a sender that sleeps in Send.
TEST(Chan, TryRecvTakesOfferedValuesInOrderWithoutWaiting) {
  Chan ch;
  Count v = -1;
  EXPECT_FALSE(TryRecv(ch, v));
  EXPECT_EQ(v, -1);
  ChanWaiter first;
  ChanWaiter second;
  first.value = 5;
  second.value = 6;
  Offer(ch, first);
  Offer(ch, second);
  EXPECT_EQ(first.taken.load(), 0u);
  ASSERT_TRUE(TryRecv(ch, v));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(first.taken.load(), 1u);
  EXPECT_EQ(second.taken.load(), 0u);
  ASSERT_TRUE(TryRecv(ch, v));
  EXPECT_EQ(v, 6);
  EXPECT_FALSE(TryRecv(ch, v));

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    Send(ch, 9);
    sent = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool got = false;
  while (!(got = TryRecv(ch, v)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(got);
  EXPECT_EQ(v, 9);
  while (!sent.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sent.load()) << "the sender was not woken";
  if (!got) Recv(ch);  // release it, so that the join below returns
  sender.join();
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

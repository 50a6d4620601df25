#include "chunkcount/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "count/chan_coop.h"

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

// A coroutine that sends `v` with CoopSend and notes when that send returns. It runs
// at once up to its send; its frame stays until the handle is destroyed.
// NOLINTBEGIN(readability-identifier-naming): the names the language looks up.
struct CoopSender {
  struct promise_type {
    CoopSender get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};
// NOLINTEND(readability-identifier-naming)

CoopSender SendFromCoroutine(Chan& ch, Count v, bool& returned) {
  co_await CoopSend(ch, v);
  returned = true;
}

// A coroutine's send suspends the coroutine and leaves its thread running. TryRecv
// never waits: it takes the oldest offered value, and wakes a sender that sleeps in
// Send.
TEST(Chan, TryRecvTakesOfferedValuesInOrderWithoutWaiting) {
  Chan ch;
  Count v = -1;
  EXPECT_FALSE(TryRecv(ch, v));
  EXPECT_EQ(v, -1);
  bool first_returned = false;
  bool second_returned = false;
  const CoopSender first = SendFromCoroutine(ch, 5, first_returned);
  const CoopSender second = SendFromCoroutine(ch, 6, second_returned);
  ASSERT_TRUE(TryRecv(ch, v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(TryRecv(ch, v));
  EXPECT_EQ(v, 6);
  EXPECT_FALSE(TryRecv(ch, v));
  // Both values are taken; only their owner lets the sends return.
  EXPECT_FALSE(first_returned || second_returned);
  first.handle.resume();
  second.handle.resume();
  EXPECT_TRUE(first_returned && second_returned);
  first.handle.destroy();
  second.handle.destroy();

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

// Writes over the stack below its caller, where the frame of a Send that has just
// returned was.
[[gnu::noinline]] void Scribble() {
  volatile unsigned char junk[1024];
  for (auto& b : junk) b = 0xa5;
}

// A sender whose value has been taken may return and reuse its stack at once, so a
// receiver must have read everything it needs from the sender before releasing it.
// ThreadSanitizer reports a late read as a race with the next Send, which writes its
// waiter where the last one was; other builds see a wrong value whenever the sender
// wins that race.
TEST(Chan, ReleasedSenderMayReuseItsStackAtOnce) {
  constexpr Count kSends = 2000;
  Chan ch;
  std::thread sender([&] {
    for (Count i = 0; i < kSends; ++i) {
      Send(ch, i);
      Scribble();
    }
  });
  Count wrong = 0;
  for (Count i = 0; i < kSends; ++i) wrong += Recv(ch) != i;
  sender.join();
  EXPECT_EQ(wrong, 0) << "values read after their sender was released";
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

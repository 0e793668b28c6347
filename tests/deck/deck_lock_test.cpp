// A deck command that arrives while the fill thread holds the stream's lock and waits for the
// user-interface thread to stop the stream at the end of the track: the command must wait its
// turn instead of blocking the thread the fill run is waiting for.
#include <atomic>
#include <thread>

#include "deck_fixture.h"
#include "platform/ui_thread.h"

namespace vx::test {
namespace {

TEST_F(DeckTest, CommandsDuringTheEndOfTrackStopAreQueuedNotBlocked) {
  deckA->LoadTrack(Track("end.wav", 2));
  Click(*deckA, deckA->btnControl);
  TVxSound& s = *deckA->Stream();
  // Play until the data has ended, then hold the fill timer: the run that stops the stream
  // comes from a thread of this test, while this thread acts as the user-interface thread.
  ASSERT_TRUE(RunUntil([&] { return s.EndReached; }, 5000ms));
  s.FillTimer->setEnabled(false);
  ASSERT_TRUE(RunUntil(
      [&] {
        const int pos = s.StreamBuffer->GetPlayPos();
        // A run before the cursor reaches the end only notes that the ring wrapped.
        if (s.WrapPending && !s.WrapSeen && pos < s.WritePos) s.LoadBuffer();
        return pos >= s.WritePos && (!s.WrapPending || s.WrapSeen);
      },
      3000ms));
  ASSERT_TRUE(s.GetState() & stPlaying);

  std::atomic<bool> done{false};
  std::thread fill([&] {
    s.LoadBuffer();
    done = true;
  });
  // Once the run holds the lock it keeps it until this thread has run `stop` for it.
  while (!done) {
    if (!s.Lock.try_lock()) break;
    s.Lock.unlock();
    std::this_thread::yield();
  }
  ASSERT_FALSE(done) << "the run ended without waiting for the user-interface thread";

  // The DJ presses Play/Pause and moves the pitch exactly now.
  Click(*deckA, deckA->btnControl);
  deckA->sliderPitch->SetPosition(100);
  EXPECT_EQ(deckA->PendingCommands(), 2u);
  EXPECT_TRUE(s.GetState() & stPlaying) << "nothing ran yet";

  // Handling events lets the fill run's `stop` go first, then the queued commands in order.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return done && deckA->PendingCommands() == 0; }, 10s));
  fill.join();
  EXPECT_EQ(s.GetState(), stPlaying | stReady | stLoaded) << "stopped at the end, then played";
  EXPECT_EQ(s.GetPitch(), 100);
  s.FillTimer->setEnabled(true);
  output->clearCapture();
  clock->advance(300ms);
  const auto heard = Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](int i) { return i >= 0; });
  ASSERT_NE(first, heard.end());
  EXPECT_LT(*first, 2000) << "played again from the start of the track";
}

}  // namespace
}  // namespace vx::test

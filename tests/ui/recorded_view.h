// The ground of a window test over real recordings: the test's recording
// (made in record()), a local view over it without its playback thread (the
// test runs its steps and sets its clocks), the index, and a frame to put the
// viewer's parts in. Main thread.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <cstdint>
#include <memory>

#include "core/settings.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/ui/window_support.h"

class dvrRecordedViewTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    globals->setInt("view_snap", 0);
    globals->setInt("view_buffer", 0);
    globals->setInt("eyecandy", 0);
    recording = std::make_unique<dvrTestRecording>(dir->path());
    ASSERT_NO_FATAL_FAILURE(record());
    view = recording->makeView([this] { return present; }, [this] { return clock; });
    index = std::make_unique<dvrDB_sqlite>(dvrIndexDatabasePath());
    parent = new wxFrame(nullptr, wxID_ANY, "viewer", wxPoint(0, 0), wxSize(300, 60));
  }
  void TearDown() override {
    if (parent) parent->Destroy();
    parent = nullptr;
    dvrTestWindows::settle();
    view.reset();
    index.reset();
    recording.reset();
    dvrEngineTest::TearDown();
  }

  // The test's frames, into recording.
  virtual void record() = 0;

  // The first update makes the minute list (around the view's start, which
  // reaches back over the recordings); then the position moves to t and the
  // frame cache fills around it.
  void placeAt(std::int32_t t, std::uint16_t milliseconds = 0) {
    view->update(index.get());
    ASSERT_TRUE(view->seek(t, milliseconds));
    view->update(index.get());
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrDB_sqlite> index;
  std::unique_ptr<dvrView_local> view;
  std::int64_t present = 0;  // the view's seconds since 1970
  std::uint32_t clock = 1000;  // the view's advance clock
  wxFrame* parent = nullptr;
};

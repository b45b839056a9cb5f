#pragma once
/// How a run reports the rows it has finished and learns that it should stop.
/// The plug-in passes the host's progress window through an adapter of its own;
/// the engine knows nothing of windows.

class RunProgress {
  public:
    virtual ~RunProgress() = default;
    /// Row `row` of rows 0 ... lastRow is finished.
    virtual void RowDone(int row, int lastRow) = 0;
    /// True when the run is to stop. Once it has said so it keeps saying so.
    virtual bool StopRequested() = 0;
};

/// Progress that goes nowhere and never asks a run to stop.
class SilentProgress final : public RunProgress {
  public:
    void RowDone(int, int) override {}
    bool StopRequested() override { return false; }
};

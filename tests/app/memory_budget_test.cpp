// The run's memory budget: the figure it takes, and the gate that starts a frame
// only when it fits beside those in flight.

#include "app/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/interrupt.h"

namespace {

TEST(MemoryBudget, TheVariableSetsItInBytesOrWithASuffix) {
    struct Case {
        const char* text;
        double bytes;  ///< 0: not taken, the system's figure instead
    };
    const Case cases[] = {{"1048576", 1048576.0},
                          {"64K", 65536.0},
                          {"1.5M", 1572864.0},
                          {"2G", 2147483648.0},
                          {"2g", 2147483648.0},
                          {"0", 0},
                          {"-1G", 0},
                          {"12X", 0},
                          {"", 0},
                          {"1e400", 0},
                          {"nan", 0},
                          {"G", 0}};
    for (const Case& c : cases) {
        setenv("SELVANE_MEMORY_BUDGET", c.text, 1);
        const double budget = MemoryBudget();
        if (c.bytes > 0) {
            EXPECT_EQ(budget, c.bytes) << c.text;
        } else {
            EXPECT_GT(budget, 0) << c.text;
            EXPECT_TRUE(std::isfinite(budget)) << c.text;
        }
    }
    unsetenv("SELVANE_MEMORY_BUDGET");
}

TEST(MemoryBudget, AFrameStartsOnlyWhenItFitsBesideThoseInFlight) {
    MemoryGate gate(100);
    EXPECT_FALSE(gate.Acquire(101)) << "more than the whole budget never starts";
    ASSERT_TRUE(gate.Acquire(60));
    std::atomic<bool> started{false};
    std::thread second([&] {
        if (gate.Acquire(60)) started = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(started) << "60 + 60 exceed 100: the second frame waits";
    gate.Release(60);
    second.join();
    EXPECT_TRUE(started);
    EXPECT_TRUE(gate.Acquire(40)) << "60 + 40 fit";
    gate.Release(40);
    gate.Release(60);
}

TEST(MemoryBudget, AStopRequestEndsTheWait) {
    MemoryGate gate(100);
    ASSERT_TRUE(gate.Acquire(80));
    std::atomic<int> result{-1};
    std::thread waiting([&] { result = gate.Acquire(80) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetInterruptRequested(true);
    waiting.join();
    SetInterruptRequested(false);
    EXPECT_EQ(result, 0);
    gate.Release(80);
}

TEST(MemoryBudget, TheEstimateGrowsWithTheFrameAndTheRulesPeak) {
    FilterSettings s{};
    s.inputMode = InputEntireSource;
    const double whole = FrameMemoryEstimate(4096.0 * 4096, 8, s);
    s.inputMode = InputEdge;
    const double edge = FrameMemoryEstimate(4096.0 * 4096, 8, s);
    // selvane apply's peak on such a frame, measured: 0.72 GB with the whole
    // region, 1.05 GB with an edge spread (16-bit RGBA PNG).
    EXPECT_GT(whole, 0.72e9);
    EXPECT_GT(edge, 1.05e9);
    EXPECT_LT(edge, 2.0 * 1.05e9) << "not so high that it wastes the machine";
    EXPECT_GT(FrameMemoryEstimate(4096.0 * 4096, 16, s), edge) << "wider files need more";
}

}  // namespace

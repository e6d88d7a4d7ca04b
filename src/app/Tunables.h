#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The table of tunable values, in the order the parser reads them:
//   NUMBER(name, default, min, max)   a double; max < min-style "no upper bound" is kNoMax
//   INTEGER(name, default, min, max)  clamped, then truncated toward zero
//   SWITCH(name, default)             on when the fetched number is at least 1
//   TEXT(name, default, maxChars)     cut to its first maxChars characters
// clang-format off
#define MORVANE_TUNABLES(NUMBER, INTEGER, SWITCH, TEXT)                                            \
    NUMBER(pingMinutes, 360, 1, 1440)                                                              \
    INTEGER(announceId, 0, 0, 2000000000)                                                          \
    TEXT(announceText, "", 200)                                                                    \
    INTEGER(milestoneFirst, 10, 1, 100000)                                                         \
    INTEGER(milestoneSecond, 50, 1, 100000)                                                        \
    INTEGER(milestoneStep, 100, 1, 1000000)                                                        \
    NUMBER(milestoneBannerSec, 1.8, 0.5, 10)                                                       \
    NUMBER(pressTwiceWindowSec, 1.6, 0.3, 5)                                                       \
    NUMBER(protectedFlashSec, 1.6, 0.3, 10)                                                        \
    NUMBER(carefulMultiplier, 1.5, 1, 5)                                                           \
    NUMBER(unsavedMultiplier, 1.5, 1, 5)                                                           \
    NUMBER(maxHoldSec, 14, 7, 60)                                                                  \
    NUMBER(finishThreshold, 0.99, 0.95, 0.999)                                                     \
    NUMBER(reopenIgnoreSec, 2.0, 0.2, 10)                                                          \
    NUMBER(permissionPollSec, 0.5, 0.1, kNoMax)                                                    \
    INTEGER(appSetCap, 2000, 100, 20000)                                                           \
    INTEGER(logTailBytes, 200000, 10000, 2000000)                                                  \
    INTEGER(crashTailBytes, 100000, 10000, 2000000)                                                \
    INTEGER(reportsTailBytes, 600000, 10000, 5000000)                                              \
    INTEGER(reportsKept, 3, 1, 20)                                                                 \
    NUMBER(quietMomentDelaySec, 1.0, 0, 30)                                                        \
    NUMBER(networkTimeoutSec, 10, 2, 60)                                                           \
    NUMBER(telemetryWaitSec, 2.0, 0.5, 10)                                                         \
    NUMBER(firstCheckDelaySec, 10, 0, 120)                                                         \
    NUMBER(dockPokeDelaySec, 0.1, 0.02, 2)                                                         \
    NUMBER(dockCheckSec, 0.2, 0.02, 2)                                                             \
    NUMBER(dockSettleSec, 0.15, 0.02, 2)                                                           \
    NUMBER(runSecondsBumpEverySec, 60, 1, kNoMax)                                                  \
    TEXT(neverQuitExtra, "", 500)                                                                  \
    NUMBER(shareLinkCopiedSec, 1.5, 0.3, 10)                                                       \
    NUMBER(axTimeoutSec, 0.3, 0.05, 3)                                                             \
    NUMBER(shortHoldMultiplier, 0.5, 0.25, 1)                                                      \
    NUMBER(longHoldMultiplier, 2.0, 1, 10)                                                         \
    NUMBER(updatedBannerSec, 2.5, 0.5, 10)                                                         \
    NUMBER(hudCornerRadius, 18, 0, 40)                                                             \
    SWITCH(hudShadow, true)                                                                        \
    NUMBER(hudFadeInSec, 0.25, 0, 1.5)                                                             \
    NUMBER(hudFadeOutSec, 0.25, 0, 1.5)                                                            \
    NUMBER(hudVerticalOffset, 0, -150, 150)                                                        \
    NUMBER(meterTrackAlpha, 0.14, 0, 1)                                                            \
    NUMBER(meterGreenThreshold, 0.5, 0.05, 0.95)                                                   \
    NUMBER(meterYellowThreshold, 0.75, 0.05, 0.98)                                                 \
    NUMBER(bannerFillAlpha, 0.18, 0, 1)                                                            \
    NUMBER(bannerStrokeAlpha, 0.7, 0, 1)                                                           \
    NUMBER(hudShowAlpha, 1.0, 0.3, 1)                                                              \
    SWITCH(updatePrefetch, true)                                                                   \
    NUMBER(updatePrefetchDelaySec, 5, 0, 600)                                                      \
    NUMBER(updateRetryMinutes, 60, 5, 1440)                                                        \
    NUMBER(updateMaxDownloadMB, 200, 10, 1000)                                                     \
    INTEGER(updateNudgeBlocks, 3, 1, 50)                                                           \
    NUMBER(updateNudgeBannerSec, 3.5, 1, 15)                                                       \
    NUMBER(updateNudgeCooldownHours, 72, 1, 720)                                                   \
    SWITCH(updateNudgePaused, false)                                                               \
    TEXT(updateNudgeText, "Update available. Check Settings \u2192 General.", 120)                 \
    INTEGER(updateNudgeMaxPerVersion, 3, 1, 10)                                                    \
    SWITCH(updatePrefetchAvoidMetered, false)                                                      \
    NUMBER(holdTickHz, 60, 20, 120)                                                                \
    NUMBER(pollSteadySec, 3.0, 1, 30)                                                              \
    NUMBER(announceSec, 4.0, 1, 15)                                                                \
    INTEGER(logMaxBytes, 600000, 100000, 5000000)                                                  \
    SWITCH(milestoneBannerPaused, false)                                                           \
    SWITCH(updatedBannerPaused, false)                                                             \
    SWITCH(protectedBannerPaused, false)                                                           \
    SWITCH(logUploadPaused, false)                                                                 \
    INTEGER(recentsMax, 8, 1, 50)                                                                  \
    SWITCH(telemetryPaused, false)                                                                 \
    SWITCH(updateChecksPaused, false)                                                              \
    NUMBER(undoWindowSec, 30, 5, 300)                                                              \
    NUMBER(undoRestoreTimeoutSec, 10, 3, 30)                                                       \
    NUMBER(busyMultiplier, 2.0, 1, 4)                                                              \
    NUMBER(busyCpuPercent, 60, 10, 400)                                                            \
    NUMBER(busySampleMs, 300, 100, 1000)                                                           \
    NUMBER(ramSaverCheckMin, 5, 1, 60)                                                             \
    INTEGER(ramSaverMaxPerRun, 3, 1, 10)                                                           \
    SWITCH(ramSaverBannerPaused, false)                                                            \
    TEXT(ramSaverSkipExtra, "", 500)
// clang-format on

// The values in force. Plain data, changed only on the main thread: what a fetched document
// names is applied there in one step, so readers never see half of a document.
struct Tunables {
    static constexpr double kNoMax = 1.0e300;
#define MORVANE_T_NUMBER(n, d, lo, hi) double n = d;
#define MORVANE_T_INTEGER(n, d, lo, hi) std::int64_t n = d;
#define MORVANE_T_SWITCH(n, d) bool n = d;
#define MORVANE_T_TEXT(n, d, len) std::string n = d;
    MORVANE_TUNABLES(MORVANE_T_NUMBER, MORVANE_T_INTEGER, MORVANE_T_SWITCH, MORVANE_T_TEXT)
#undef MORVANE_T_NUMBER
#undef MORVANE_T_INTEGER
#undef MORVANE_T_SWITCH
#undef MORVANE_T_TEXT

    bool operator==(const Tunables&) const = default;
};

} // namespace morvane

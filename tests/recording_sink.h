/*
 * Records the reports of a job so that a test can compare them afterwards. Messages, progress
 * positions and button states are appended to lists, while the other reports overwrite the last
 * value, some with a count of calls beside it. The job gets one thing back, the result of
 * ShowMessage: `answer` for a question and true for other kinds.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "job/job_sink.h"

// Keeps everything a job reports, in order; answers questions from a script.
class RecordingSink : public tarvex::JobSink {
  public:
    struct Message {
        std::string text;
        tarvex::MessageKind kind;
    };

    bool answer = true;
    std::vector<Message> messages;
    std::vector<uint32_t> progress;
    uint32_t progressRange = 0;
    std::vector<bool> button;
    int versionCalls = 0, firmwareCalls = 0, hideCalls = 0, selectCalls = 0, showCalls = 0;
    uint32_t version = 0, firmwareVersion = 0;
    // Stays -1 until SelectSeries is called, which tells no selection from a selection of series
    // 0.
    int series = -1;
    std::string shownName;
    tarvex::RecordAsRead shownRecord{};

    void SetProgressRange(uint32_t high) override { progressRange = high; }
    void SetProgress(uint32_t position) override { progress.push_back(position); }
    bool ShowMessage(const std::string& text, tarvex::MessageKind kind) override {
        messages.push_back({text, kind});
        return kind == tarvex::MessageKind::Question ? answer : true;
    }
    void VersionRead(uint32_t v) override { ++versionCalls, version = v; }
    void FirmwareVersionRead(uint32_t v) override { ++firmwareCalls, firmwareVersion = v; }
    void HideLockChip() override { ++hideCalls; }
    void SelectSeries(uint8_t s) override { ++selectCalls, series = s; }
    void ShowJob(const std::string& name, const tarvex::RecordAsRead& record) override {
        ++showCalls, shownName = name, shownRecord = record;
    }
    void SetButtonEnabled(bool enabled) override { button.push_back(enabled); }
};

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "job/job_sink.h"

// Keeps everything a job reports, in order; answers questions from a script.
class RecordingSink : public tarvex::JobSink {
  public:
    struct Message {
        std::string text;  // as the command line says it
        tarvex::MessageKind kind;
        tarvex::Message value;
    };

    bool answer = true;
    std::vector<Message> messages;
    std::vector<uint32_t> progress;
    uint32_t progressRange = 0;
    int versionCalls = 0, firmwareCalls = 0, selectCalls = 0, showCalls = 0;
    uint32_t version = 0, firmwareVersion = 0;
    // Stays -1 until SelectSeries is called, which tells no selection from a selection of series
    // 0.
    int series = -1;
    std::string shownName;
    tarvex::RecordAsRead shownRecord{};

    void SetProgressRange(uint32_t high) override { progressRange = high; }
    void SetProgress(uint32_t position) override { progress.push_back(position); }
    bool ShowMessage(const tarvex::Message& message, tarvex::MessageKind kind) override {
        messages.push_back({tarvex::Render(message), kind, message});
        return kind == tarvex::MessageKind::Question ? answer : true;
    }
    void VersionRead(uint32_t v) override { ++versionCalls, version = v; }
    void FirmwareVersionRead(uint32_t v) override { ++firmwareCalls, firmwareVersion = v; }
    void SelectSeries(uint8_t s) override { ++selectCalls, series = s; }
    void ShowJob(const std::string& name, const tarvex::RecordAsRead& record) override {
        ++showCalls, shownName = name, shownRecord = record;
    }
};

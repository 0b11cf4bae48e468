// The callbacks through which the link hands its results to the connection that owns it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct SimpleRecord;

namespace qel {

// Appends one line to the connection's session trace.
using TraceSink = std::function<void(const std::string &sLine)>;

// Receives a decoded call record for display (the connection's call events view).
using RecordSink = std::function<void(const SimpleRecord &record)>;

// Appends a call record to the data file; true if it was stored, otherwise false with the
// error text in sError.
using AppendSink = std::function<bool(const SimpleRecord &record, std::string &sError)>;

// Appends uiCount call records (contiguous, in order) to the data file together: true if
// all of them were stored, otherwise false with the error text in sError and none stored.
using AppendRunSink = std::function<bool(const SimpleRecord *pRecords, size_t uiCount, std::string &sError)>;

}  // namespace qel

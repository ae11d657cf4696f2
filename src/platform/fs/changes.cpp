// The record of a run's changes and the copy-on-write view of the tree: the file
// system each puts in place, and the changes collected from it at the end.
#include "platform/fs/changes.h"

#include <algorithm>
#include <memory>

#include "platform/fs/file_system.h"
#include "platform/fs/layer_state.h"
#include "platform/fs/overlay_file_system.h"
#include "platform/fs/recording_file_system.h"

namespace korva {

namespace {

struct Layers {
  int64_t wholeLimit = 4 * 1024 * 1024;
  std::unique_ptr<fs::OverlayFileSystem> view;
  std::unique_ptr<fs::RecordingFileSystem> record;
};
Layers layers;

// The bytes of a file whose length was just asked (nothing writes it meanwhile): one
// read, where reading to the end would take one more to find the end.
bool ReadWhole(fs::FileSystem& files, const std::string& path, int64_t size, std::string& bytes) {
  std::unique_ptr<fs::File> file;
  if (files.Open(path, fs::OpenMode{}, file) != 0) return false;
  (void)fs::ReadFully(*file, 0, static_cast<size_t>(std::max<int64_t>(size, 0)), bytes);
  return true;
}

// Reads the stretches [from, to) of a file (sorted, apart) in few reads: neighbours
// within Batch bytes of each other are read together. to is cut at the file's length.
constexpr int64_t Batch = 256 * 1024;
std::vector<std::string> ReadStretches(fs::File* file, const std::vector<std::pair<int64_t, int64_t>>& spans,
                                       int64_t length) {
  std::vector<std::string> parts(spans.size());
  if (!file) return parts;
  for (size_t first = 0; first < spans.size();) {
    if (spans[first].first >= length) {
      ++first;
      continue;
    }
    size_t last = first;
    while (last + 1 < spans.size() && spans[last + 1].first < length &&
           std::min(spans[last + 1].second, length) - spans[first].first <= Batch)
      ++last;
    const int64_t from = spans[first].first, to = std::min(spans[last].second, length);
    std::string bytes;
    (void)fs::ReadFully(*file, from, static_cast<size_t>(to - from), bytes);
    for (size_t i = first; i <= last; ++i) {
      const auto at = static_cast<size_t>(spans[i].first - from);
      if (at < bytes.size())
        parts[i] = bytes.substr(at, static_cast<size_t>(std::min(spans[i].second, length) - spans[i].first));
    }
    first = last + 1;
  }
  return parts;
}

bool IsRegular(fs::FileSystem& files, const std::string& path, fs::FileStatus& st) {
  return files.LinkStatus(path, st) == 0 && st.IsRegular();
}

// A change told by its sizes alone, for a visitor that needs no more: the file came,
// went or changed its length, so its bytes differ without being read.
bool ToldBySizes(const Reading& reading, FileChange& c) {
  if (!reading.sizesSuffice || (c.existed == c.exists && c.sizeBefore == c.sizeAfter)) return false;
  c.complete = false;
  c.contentsKnown = false;
  return true;
}

// Stretches (from, to) widened to whole records of alignment bytes (0: text), sorted,
// and those that meet or overlap joined.
std::vector<std::pair<int64_t, int64_t>> AlignedAndMerged(std::vector<std::pair<int64_t, int64_t>> spans,
                                                          int64_t alignment) {
  if (alignment > 0)
    for (auto& [from, to] : spans) {
      from -= from % alignment;
      to += (alignment - to % alignment) % alignment;
    }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  return merged;
}

// Windows of a large file recorded without a whole copy: every overwritten stretch,
// and everything from the kept tail on, edges aligned to records (text: the tail's
// first line start).
std::vector<ChangeWindow> PartialWindows(fs::FileSystem& files, const fs::RecordingFileSystem::Before& t,
                                         const std::string& path, int64_t sizeAfter, int64_t alignment) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& [offset, bytes] : t.overwritten)
    spans.emplace_back(offset, offset + static_cast<int64_t>(bytes.size()));
  int64_t tailFrom = t.size - static_cast<int64_t>(t.bytes.size());
  if (alignment == 0) {
    const size_t line = t.bytes.find('\n');
    if (tailFrom > 0 && line != std::string::npos) tailFrom += static_cast<int64_t>(line) + 1;
  }
  spans.emplace_back(tailFrom, std::max(t.size, sizeAfter));
  const std::vector<std::pair<int64_t, int64_t>> merged = AlignedAndMerged(std::move(spans), alignment);
  std::vector<ChangeWindow> windows;
  std::unique_ptr<fs::File> file;
  if (files.Open(path, fs::OpenMode{}, file) != 0) file.reset();
  std::vector<std::string> now = ReadStretches(file.get(), merged, sizeAfter);
  for (size_t i = 0; i < merged.size(); ++i) {
    const int64_t from = merged[i].first, to = merged[i].second;
    ChangeWindow w;
    w.offset = from;
    w.after = std::move(now[i]);
    // Before: the bytes now, cut to the old length, with every kept original put back.
    w.before = w.after;
    const int64_t oldEnd = std::min(to, t.size);
    w.before.resize(static_cast<size_t>(std::max<int64_t>(0, oldEnd - from)), '\0');
    fs::PutBackOriginals(t, from, w.before);
    if (w.before != w.after) windows.push_back(std::move(w));
  }
  return windows;
}

void RecordedChanges(fs::RecordingFileSystem& record, const ReadingOf& readingOf, const ChangeVisitor& visit) {
  fs::FileSystem& host = record.Base();
  for (const fs::RecordingFileSystem::Before* before : record.Touched()) {
    const fs::RecordingFileSystem::Before& t = *before;
    FileChange c;
    c.dosPath = t.shownAs;
    c.hostPath = t.path;
    fs::FileStatus st;
    c.exists = IsRegular(host, t.path, st);
    c.sizeAfter = c.exists ? st.size : 0;
    c.existed = t.existed;
    c.sizeBefore = t.size;
    if (!c.existed && !c.exists) continue;
    const Reading reading = readingOf ? readingOf(t.path) : Reading{};
    if (ToldBySizes(reading, c)) {
      visit(c);
      continue;
    }
    if (t.existed && !t.whole) {
      c.complete = false;
      if (!c.exists) {
        c.contentsKnown = false;
      } else if (t.hashed) {
        if (fs::HashOfFile(host, t.path) == t.hash) continue;
        c.contentsKnown = false;
      } else {
        c.windows = PartialWindows(host, t, t.path, c.sizeAfter, reading.alignment);
        if (c.windows.empty() && c.sizeAfter == c.sizeBefore) continue;
      }
      visit(c);
      continue;
    }
    ChangeWindow whole;
    if (t.whole) whole.before = t.bytes;
    if (c.exists) ReadWhole(host, t.path, c.sizeAfter, whole.after);
    if (c.existed == c.exists && whole.before == whole.after) continue;
    c.windows.push_back(std::move(whole));
    visit(c);
  }
}

// A view compares the tree, which it left as it was, with itself. A file that was a
// symbolic link in the tree stands for what it led to.
// Windows of a large file of the tree that the view wrote in place or appended to:
// each stretch written, and where the length changed, everything from the shorter end
// on; edges aligned to records. False when the view holds the file otherwise.
bool ViewWindows(fs::OverlayFileSystem& view, const std::string& path, const FileChange& c, int64_t alignment,
                 std::vector<ChangeWindow>& windows) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  int64_t baseLength = 0;
  if (!view.WrittenStretches(path, spans, baseLength)) return false;
  if (baseLength < c.sizeBefore || c.sizeAfter != c.sizeBefore)
    spans.emplace_back(std::min({baseLength, c.sizeBefore, c.sizeAfter}), std::max(c.sizeBefore, c.sizeAfter));
  const std::vector<std::pair<int64_t, int64_t>> merged = AlignedAndMerged(std::move(spans), alignment);
  std::unique_ptr<fs::File> before, after;
  if (view.Base().Open(path, fs::OpenMode{}, before) != 0 || view.Open(path, fs::OpenMode{}, after) != 0) return false;
  std::vector<std::string> was = ReadStretches(before.get(), merged, c.sizeBefore);
  std::vector<std::string> now = ReadStretches(after.get(), merged, c.sizeAfter);
  for (size_t i = 0; i < merged.size(); ++i) {
    if (was[i] == now[i]) continue;
    ChangeWindow w;
    w.offset = merged[i].first;
    w.before = std::move(was[i]);
    w.after = std::move(now[i]);
    windows.push_back(std::move(w));
  }
  return true;
}

void ViewChanges(fs::OverlayFileSystem& view, int64_t wholeLimit, const ReadingOf& readingOf,
                 const ChangeVisitor& visit) {
  fs::FileSystem& tree = view.Base();
  for (const fs::OverlayFileSystem::Touched& t : view.TouchedFiles()) {
    FileChange c;
    c.dosPath = t.shownAs.empty() ? t.path : t.shownAs;
    c.hostPath = t.shownPath.empty() ? t.path : t.shownPath;
    fs::FileStatus st;
    c.exists = IsRegular(view, t.path, st);
    c.sizeAfter = c.exists ? st.size : 0;
    fs::FileStatus before;
    if (tree.LinkStatus(t.path, before) == 0) {
      if (before.IsLink() && tree.Status(t.path, before) != 0) before.type = fs::FileType::Other;
      c.existed = before.IsRegular();
      c.sizeBefore = c.existed ? before.size : 0;
    }
    if (!c.existed && !c.exists) continue;
    const Reading reading = readingOf ? readingOf(c.hostPath) : Reading{};
    if (ToldBySizes(reading, c)) {
      visit(c);
      continue;
    }
    if (c.existed && c.exists && std::max(c.sizeBefore, c.sizeAfter) > wholeLimit) {
      std::vector<ChangeWindow> windows;
      if (ViewWindows(view, t.path, c, reading.alignment, windows)) {
        if (windows.empty() && c.sizeAfter == c.sizeBefore) continue;
        c.complete = false;
        c.windows = std::move(windows);
        visit(c);
        continue;
      }
    }
    ChangeWindow whole;
    if (c.existed) ReadWhole(tree, t.path, c.sizeBefore, whole.before);
    if (c.exists) ReadWhole(view, t.path, c.sizeAfter, whole.after);
    if (c.existed == c.exists && whole.before == whole.after) continue;
    c.windows.push_back(std::move(whole));
    visit(c);
  }
}

}  // namespace

void StartChanges(ChangeMode mode) {
  StopChanges();
  if (mode == ChangeMode::View) {
    layers.view = std::make_unique<fs::OverlayFileSystem>(fs::Host());
    fs::Use(layers.view.get());
  } else if (mode == ChangeMode::Record) {
    layers.record = std::make_unique<fs::RecordingFileSystem>(fs::Host(), layers.wholeLimit);
    fs::Use(layers.record.get());
  }
}

void StopChanges() {
  // What the layer learnt of the tree (listings with their open handles, spellings,
  // directory facts) came through the layer that goes: the host answers anew.
  ForgetTree();
  fs::Use(nullptr);
  layers.view.reset();
  layers.record.reset();
}

void SetWholeCopyLimit(int64_t bytes) { layers.wholeLimit = bytes; }

void VisitChanges(const ReadingOf& reading, const ChangeVisitor& visit) {
  if (layers.view)
    ViewChanges(*layers.view, layers.wholeLimit, reading, visit);
  else if (layers.record) RecordedChanges(*layers.record, reading, visit);
}

std::vector<FileChange> CollectChanges(const ReadingOf& reading) {
  std::vector<FileChange> changes;
  VisitChanges(reading, [&changes](const FileChange& change) { changes.push_back(change); });
  return changes;
}

}  // namespace korva

// device_sim post: device events to a receive port, as the devices send them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "EventPost.hpp"
#include "Subcommands.hpp"
#include "common/CommandLine.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* kHelp =
    R"(device_sim post - post device events to a receive port of the driver

Usage: device_sim post --port N [options]

Target:
  --host H              address of the driver (default 127.0.0.1)
  --port N              TCP port of the receive port (required)
  --path P              request path (default /)
  --timeout-ms N        connect, read and write time-out of each request (default 10000)

Event:
  --device HW           hardware number, the <host> element (default HW-0001)
  --event-type T        event type, the <type> element (default LPR)
  --channel C           channel, the <channel> element (default cam1)
  --zone ID             add <zone><id>ID</id></zone>
  --counter ID:NAME:V   add <counter> with id, name and value
  --objects LIST        comma-separated object texts: plates for LPR, faces
                        name/age/group/gender for FR, classes otherwise
  --object-count N      add <objectCount>N</objectCount>
  --time FORM           the <time> element: iso (UTC with milliseconds and Z,
                        default), ms (milliseconds since 1970), none, or
                        text:VALUE for a literal text
  --unique              append "-<event number>" to the channel, so that the
                        driver's repeat limiter does not drop the events

Images:
  --images N            JPEG images per event (default 2)
  --image-size WxH      size of the generated images (default 320x240)
  --image-noise N       noise of the generated images, 0-127; more noise makes
                        larger files (default 16)
  --image-file PATH     post this JPEG file instead of generated ones (repeat
                        the option for several files; they are used in turn)
  --image-dir DIR       post the *.jpg / *.jpeg files of DIR in name order
  --name-form F         image file names: compact (20240501T100000.123Z.jpg,
                        default) or unix (1714557600123.jpg); image i of an
                        event is named with the event time + i x 500 ms

Load:
  --count N             events to post (default 1)
  --concurrency N       parallel connections (default 1)
  --rate R              events per second over all connections (default 0:
                        as fast as the driver answers)
  --quiet               print only the summary

Output: one JSON object a line: an "answer" per request (status, latency,
body) or an "error" (no answer), then a "summary" with the counts, the events
per second and the latency percentiles in milliseconds.
Exit status: 0 when every request was answered with 200, 1 otherwise, 2 on
bad options.
)";

// Settings of one run, with the defaults the help text names. Port starts at -1, which Parse takes
// as not given and refuses.
struct TOptions {
  std::string Host = "127.0.0.1";
  int Port = -1;
  std::string Path = "/";
  int TimeoutMs = 10000;
  device_sim::TEventPost Event;
  std::string TimeForm = "iso";
  std::string TimeText;
  bool Unique = false;
  int Images = 2;
  int Width = 320;
  int Height = 240;
  int Noise = 16;
  std::vector<std::string> ImageFiles;
  device_sim::TNameForm NameForm = device_sim::TNameForm::Compact;
  long Count = 1;
  int Concurrency = 1;
  double Rate = 0;
  bool Quiet = false;
};

using command_line::TUsageError;

// Accepts the text only when strtol consumes all of it and the number lies in lMin..lMax: "12x"
// stops at the x and is refused. errno is cleared first because strtol sets it on overflow but
// does not reset it on success.
long ToLong(const std::string& lName, const std::string& lText, long lMin, long lMax) {
  char* lEnd = nullptr;
  errno = 0;
  const long v = std::strtol(lText.c_str(), &lEnd, 10);
  if (lText.empty() || *lEnd || errno == ERANGE || v < lMin || v > lMax)
    throw TUsageError{"invalid value for " + lName + ": '" + lText + "' (" + std::to_string(lMin) + ".." +
                      std::to_string(lMax) + ")"};
  return v;
}

// Unlike Split in EventPost.cpp, this drops an empty part at the end: "a,b," gives two parts and
// "a,,b" three, while an empty text gives none. An empty --objects therefore leaves the object
// list out of the document.
std::vector<std::string> SplitList(const std::string& lText, char lSeparator) {
  std::vector<std::string> lParts;
  std::stringstream lIn(lText);
  std::string lPart;
  while (std::getline(lIn, lPart, lSeparator)) lParts.push_back(lPart);
  return lParts;
}

// Reads the whole file and checks that it begins with FF D8, the JPEG start marker. Failures are
// raised as usage errors, so the command ends with 2 before anything is posted.
std::string ReadFile(const std::string& lPath) {
  std::ifstream lIn(lPath, std::ios::binary);
  if (!lIn) throw TUsageError{"cannot read image file " + lPath};
  std::string lData((std::istreambuf_iterator<char>(lIn)), {});
  if (lData.size() < 4 || static_cast<unsigned char>(lData[0]) != 0xFF ||
      static_cast<unsigned char>(lData[1]) != 0xD8)
    throw TUsageError{"not a JPEG file: " + lPath};
  return lData;
}

// Image files listed by --image-dir: its *.jpg and *.jpeg in name order.
std::vector<std::string> ImageDirFiles(const std::string& lDir) {
  std::error_code ec;
  std::vector<std::string> lFiles;
  // With ec given, a directory that cannot be opened yields an empty range instead of an
  // exception; the check after the loop then reports it.
  for (const auto& e : std::filesystem::directory_iterator(lDir, ec)) {
    std::string ext = e.path().extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold in names outside ASCII.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) lFiles.push_back(e.path().string());
  }
  if (ec) throw TUsageError{"cannot read --image-dir " + lDir + ": " + ec.message()};
  if (lFiles.empty()) throw TUsageError{"no *.jpg or *.jpeg files in " + lDir};
  // The order in which a directory is iterated is unspecified; sorting makes the sequence of
  // posted images repeatable.
  std::sort(lFiles.begin(), lFiles.end());
  return lFiles;
}

// Each option's handler checks its value and stores it in o, raising TUsageError for a bad one.
// What concerns the command line as a whole, such as the required port, is checked after the
// handlers have run.
TOptions Parse(int argc, char** argv) {
  TOptions o;
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts());
  lLine.Option("--host", [&](const std::string& v) { o.Host = v; });
  lLine.Option("--port",
               [&](const std::string& v) { o.Port = static_cast<int>(ToLong("--port", v, 1, 65535)); });
  lLine.Option("--path", [&](const std::string& v) {
    o.Path = v;
    if (o.Path.empty() || o.Path[0] != '/') throw TUsageError{"--path must begin with /"};
  });
  lLine.Option("--timeout-ms", [&](const std::string& v) {
    o.TimeoutMs = static_cast<int>(ToLong("--timeout-ms", v, 1, 3600000));
  });
  lLine.Option("--device", [&](const std::string& v) { o.Event.Host = v; });
  lLine.Option("--event-type", [&](const std::string& v) { o.Event.Type = v; });
  lLine.Option("--channel", [&](const std::string& v) { o.Event.Channel = v; });
  lLine.Option("--zone", [&](const std::string& v) { o.Event.Zone = v; });
  lLine.Option("--counter", [&](const std::string& v) {
    const std::vector<std::string> f = SplitList(v, ':');
    // All three fields must be there; SplitList drops an empty last one, so "1:Door:" counts as
    // two and is refused.
    if (f.size() != 3) throw TUsageError{"--counter takes ID:NAME:VALUE"};
    o.Event.Counter = device_sim::TCounter{f[0], f[1], f[2]};
  });
  lLine.Option("--objects", [&](const std::string& v) { o.Event.Objects = SplitList(v, ','); });
  lLine.Option("--object-count", [&](const std::string& v) {
    // Negative counts are accepted. The bounds keep the number within int, so the cast loses
    // nothing.
    o.Event.ObjectCount = static_cast<int>(ToLong("--object-count", v, -2147483647L, 2147483647L));
  });
  lLine.Option("--time", [&](const std::string& v) {
    if (v == "iso" || v == "ms" || v == "none") {
      o.TimeForm = v;
    } else if (v.rfind("text:", 0) == 0) {
      // "text:" is cut off and the rest is sent as it stands; "text:" alone gives an empty time
      // element, whereas "none" gives no element.
      o.TimeForm = "text";
      o.TimeText = v.substr(5);
    } else {
      throw TUsageError{"--time must be iso, ms, none or text:VALUE"};
    }
  });
  lLine.Flag("--unique", [&] { o.Unique = true; });
  lLine.Option("--images",
               [&](const std::string& v) { o.Images = static_cast<int>(ToLong("--images", v, 0, 1000)); });
  lLine.Option("--image-size", [&](const std::string& v) {
    const auto x = v.find('x');
    if (x == std::string::npos) throw TUsageError{"--image-size takes WxH"};
    // Both halves go through ToLong, so "320x240" gives 320 and 240, while "320x" fails on its
    // empty second half.
    o.Width = static_cast<int>(ToLong("--image-size", v.substr(0, x), 8, 10000));
    o.Height = static_cast<int>(ToLong("--image-size", v.substr(x + 1), 8, 10000));
  });
  lLine.Option("--image-noise",
               [&](const std::string& v) { o.Noise = static_cast<int>(ToLong("--image-noise", v, 0, 127)); });
  lLine.Option("--image-file", [&](const std::string& v) { o.ImageFiles.push_back(v); });
  lLine.Option("--image-dir", [&](const std::string& v) {
    const std::vector<std::string> lFiles = ImageDirFiles(v);
    // Appends, so that files named by other image options are kept.
    o.ImageFiles.insert(o.ImageFiles.end(), lFiles.begin(), lFiles.end());
  });
  lLine.Option("--name-form", [&](const std::string& v) {
    if (v == "compact")
      o.NameForm = device_sim::TNameForm::Compact;
    else if (v == "unix")
      o.NameForm = device_sim::TNameForm::Unix;
    else
      throw TUsageError{"--name-form must be compact or unix"};
  });
  lLine.Option("--count", [&](const std::string& v) { o.Count = ToLong("--count", v, 1, 1000000000L); });
  lLine.Option("--concurrency", [&](const std::string& v) {
    o.Concurrency = static_cast<int>(ToLong("--concurrency", v, 1, 1024));
  });
  lLine.Option("--rate", [&](const std::string& v) {
    char* lEnd = nullptr;
    o.Rate = std::strtod(v.c_str(), &lEnd);
    // Written as !(Rate >= 0) so that "nan", which strtod accepts, is refused too: comparisons
    // with it are false. The upper limit also stops "inf".
    if (v.empty() || *lEnd || !(o.Rate >= 0) || o.Rate > 1e6)
      throw TUsageError{"invalid value for --rate: '" + v + "'"};
  });
  lLine.Flag("--quiet", [&] { o.Quiet = true; });
  // A value here means the run is over and holds the exit code; without one, parsing goes on to
  // the final check.
  if (const auto lExit = lLine.Parse(argc, argv)) std::exit(*lExit);
  if (o.Port < 0) throw TUsageError{"give --port"};
  return o;
}

// Shared by the worker threads, so that each JSON object stays whole on its own line.
std::mutex gOutLock;
void Emit(const json& j) {
  std::lock_guard<std::mutex> g(gOutLock);
  // An answer's body may hold bytes that are not UTF-8. By default dump would throw on them, and
  // in a worker thread that would end the program; the replace handler writes a substitute
  // character instead. endl flushes, so a reader of a pipe sees each line at once.
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

int64_t UtcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Outcome of one request. Without an HTTP answer, Answered stays false and Status 0, but LatencyMs
// still holds the time until the failure.
struct TResult {
  bool Answered = false;
  int Status = 0;
  double LatencyMs = 0;
};

// Builds and sends single events. One object serves all worker threads without a lock, because
// Post only reads the members; the client it uses must belong to the calling thread. The options
// are held by reference and must outlive the object, while the images are its own.
class TPoster {
 public:
  TPoster(const TOptions& lOptions, std::vector<std::string> lImages)
      : fOpt(lOptions), fImages(std::move(lImages)) {}

  // Posts event number lIndex (from 0) and reports the outcome.
  TResult Post(httplib::Client& pClient, long lIndex) {
    // One clock reading serves the time element, the image names and the boundary, so they agree
    // with each other within an event.
    const int64_t lNow = UtcNowMs();
    // A copy, since the channel and time set below differ from event to event and other threads
    // read fOpt.Event. With the time form "none", Time stays unset and EventDocument leaves the
    // element out.
    device_sim::TEventPost lEvent = fOpt.Event;
    if (fOpt.Unique) lEvent.Channel += "-" + std::to_string(lIndex);
    if (fOpt.TimeForm == "iso") lEvent.Time = device_sim::IsoUtcText(lNow);
    if (fOpt.TimeForm == "ms") lEvent.Time = std::to_string(lNow);
    if (fOpt.TimeForm == "text") lEvent.Time = fOpt.TimeText;
    std::vector<device_sim::TImagePart> lParts;
    // The images rotate with the event number: with three images and two per event, event 0 takes
    // images 0 and 1, event 1 takes 1 and 2, event 2 takes 2 and 0. The test for an empty list
    // also keeps the modulo from dividing by zero.
    for (int i = 0; i < fOpt.Images && !fImages.empty(); ++i)
      lParts.push_back(
          {device_sim::ImageFileName(fOpt.NameForm, lNow + i * 500), fImages[(lIndex + i) % fImages.size()]});
    // The event number keeps boundaries distinct for events that parallel threads build in the
    // same millisecond.
    const std::string lBoundary = "----device_sim" + std::to_string(lNow) + "x" + std::to_string(lIndex);
    const std::string lBody = device_sim::MultipartBody(lBoundary, device_sim::EventDocument(lEvent), lParts);

    TResult r;
    // The clock starts once the body is built, so the latency covers the exchange with the driver
    // and not the making of the event.
    const auto lStart = Clock::now();
    auto lAnswer =
        pClient.Post(fOpt.Path.c_str(), lBody, device_sim::MultipartContentType(lBoundary).c_str());
    r.LatencyMs = std::chrono::duration<double, std::milli>(Clock::now() - lStart).count();
    // True for any HTTP answer, whatever its status; a refused connection or a time-out takes the
    // other branch.
    if (lAnswer) {
      r.Answered = true;
      r.Status = lAnswer->status;
      if (!fOpt.Quiet)
        Emit({{"event", "answer"},
              {"n", lIndex},
              {"status", lAnswer->status},
              {"latency_ms", r.LatencyMs},
              {"bytes_sent", lBody.size()},
              {"images", lParts.size()},
              {"body", lAnswer->body}});
    } else if (!fOpt.Quiet) {
      Emit({{"event", "error"},
            {"n", lIndex},
            {"error", httplib::to_string(lAnswer.error())},
            {"latency_ms", r.LatencyMs}});
    }
    return r;
  }

 private:
  const TOptions& fOpt;
  const std::vector<std::string> fImages;
};

// Takes the value at the nearest rank, without interpolation: for ten values and 0.9, 0.9 x 9 +
// 0.5 = 8.6 is cut to index 8, the ninth smallest. Fractions 0 and 1 give the smallest and the
// largest, and an empty list gives 0. The list is passed by value because it gets sorted.
double Percentile(std::vector<double> lValues, double lFraction) {
  if (lValues.empty()) return 0;
  std::sort(lValues.begin(), lValues.end());
  const size_t lAt =
      std::min(lValues.size() - 1, static_cast<size_t>(lFraction * (lValues.size() - 1) + 0.5));
  return lValues[lAt];
}

}  // namespace

// Prepares options and images first, then lets the workers post until Count events are taken, and
// last sums up their results. Reading and encoding images before the clock starts keeps that work
// out of the measured rate, and a bad file ends the command before any event is sent.
int PostMain(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> lImages;
  try {
    o = Parse(argc, argv);
    for (const auto& f : o.ImageFiles) lImages.push_back(ReadFile(f));
    if (lImages.empty()) {
      // Each image gets its own seed, so the noise differs between them. At least one is made even
      // for --images 0, where Post attaches none.
      for (int i = 0; i < std::max(o.Images, 1); ++i)
        lImages.push_back(device_sim::MakeJpeg(o.Width, o.Height, static_cast<uint32_t>(i + 1), 90, o.Noise));
    }
  } catch (const TUsageError& e) {
    std::cerr << "device_sim post: " << e.Text << "\nTry 'device_sim post --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "device_sim post: " << e.what() << "\n";
    return 2;
  }

  TPoster lPoster(o, lImages);
  // Number of the next event to post, shared by the workers.
  std::atomic<long> lNext{0};
  std::mutex lResultsLock;
  std::vector<TResult> lResults;
  const auto lStart = Clock::now();
  // Body of each thread. It has a client of its own, so a thread has one request under way at a
  // time and --concurrency limits the requests in parallel.
  auto lWorker = [&] {
    httplib::Client lClient(o.Host, o.Port);
    // The client takes seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    const time_t lSec = o.TimeoutMs / 1000;
    const time_t lUsec = (o.TimeoutMs % 1000) * 1000;
    lClient.set_connection_timeout(lSec, lUsec);
    lClient.set_read_timeout(lSec, lUsec);
    lClient.set_write_timeout(lSec, lUsec);
    // The body's last segment goes out without waiting for the port to
    // acknowledge the headers.
    lClient.set_tcp_nodelay(true);
    for (;;) {
      // The atomic increment hands out each number once. The counter runs past Count, as every
      // worker draws one surplus number before it returns.
      const long i = lNext++;
      if (i >= o.Count) return;
      // Event i is due at a fixed time after the common start: at 50 events per second, event 100
      // is due after 2 s. A slow answer does not shift the schedule, because sleep_until returns
      // at once for a time already past and the workers catch up.
      if (o.Rate > 0) std::this_thread::sleep_until(lStart + std::chrono::duration<double>(i / o.Rate));
      const TResult r = lPoster.Post(lClient, i);
      std::lock_guard<std::mutex> g(lResultsLock);
      lResults.push_back(r);
    }
  };
  std::vector<std::thread> lThreads;
  for (int t = 0; t < o.Concurrency; ++t) lThreads.emplace_back(lWorker);
  // After the joins no worker is left, so the results can be read without their lock.
  for (auto& t : lThreads) t.join();
  const double lSeconds = std::chrono::duration<double>(Clock::now() - lStart).count();

  std::vector<double> lLatencies;
  long lOk = 0, lAnswered = 0;
  for (const auto& r : lResults) {
    // Only answered requests count towards the latencies; otherwise time-outs would distort the
    // percentiles.
    if (r.Answered) ++lAnswered, lLatencies.push_back(r.LatencyMs);
    if (r.Answered && r.Status == 200) ++lOk;
  }
  double lMean = 0;
  for (double v : lLatencies) lMean += v;
  if (!lLatencies.empty()) lMean /= static_cast<double>(lLatencies.size());
  // Printed with --quiet as well. "failed" covers missing answers and answers other than 200: with
  // 10 sent, 9 answered and 7 ok, it is 3.
  Emit({{"event", "summary"},
        {"sent", lResults.size()},
        {"answered", lAnswered},
        {"ok", lOk},
        {"failed", static_cast<long>(lResults.size()) - lOk},
        {"seconds", lSeconds},
        {"events_per_second", lSeconds > 0 ? static_cast<double>(lResults.size()) / lSeconds : 0.0},
        {"latency_ms",
         {{"min", Percentile(lLatencies, 0)},
          {"p50", Percentile(lLatencies, 0.5)},
          {"p90", Percentile(lLatencies, 0.9)},
          {"p99", Percentile(lLatencies, 0.99)},
          {"max", Percentile(lLatencies, 1)},
          {"mean", lMean}}}});
  return lOk == static_cast<long>(lResults.size()) ? 0 : 1;
}

// rtsp_sim: an RTSP test source on loopback for the camera plug-in's tests,
// its demo and its benchmark. Serves live/ch1, live/ch2, ... with a test
// pattern of the chosen size and rate and the frame's number drawn into it,
// H.264 or MJPEG, through GStreamer's RTSP server. Prints one JSON line per
// event on stdout, like the other simulators.
#include <glib-unix.h>

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* kFooter = R"(
Every channel shows a test pattern with "chN frame M" drawn into it (M counts
the frames a client has been sent, from 1). Each client gets a stream of its
own that starts with a key frame.

Output on stdout, one JSON object a line: first
  {"event":"ready","port":N,"channels":[{"channel":1,"codec":"h264","url":"rtsp://..."},...]}
then {"event":"client","address":...} for every client. Exit status 0 after
SIGTERM, SIGINT or --exit-after, 2 for a bad command line, 1 when it cannot
serve.)";

// Parse fills Width and Height from Size on every successful run, even when --size is not given,
// so a new default size has to go into Size. ExitAfter 0 means no time limit.
struct TOptions {
  std::string Address = "127.0.0.1";
  int Port = 0;
  int Channels = 2;
  std::vector<std::string> Codecs{"h264"};
  std::string Size = "320x240";
  int Width = 320, Height = 240, Rate = 25;
  int ExitAfter = 0;
};

// Returns only with options that passed their checks. For --help or a bad command line it ends the
// process itself, before GStreamer is started or a port is opened.
TOptions Parse(int argc, char** argv) {
  TOptions o;
  CLI::App lApp{"rtsp_sim - RTSP test source of simulated AI-BOX channels", "rtsp_sim"};
  lApp.footer(kFooter);
  lApp.add_option("--address", o.Address, "address to listen on")->capture_default_str();
  lApp.add_option("--port", o.Port, "port (0: a free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  lApp.add_option("--channels", o.Channels, "channels live/ch1 ... live/chN")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  // The delimiter turns h264,mjpeg into two entries, and IsMember is applied to each of them. A
  // list given on the command line replaces the default instead of adding to it.
  lApp.add_option("--codec", o.Codecs,
                  "h264 or mjpeg, a list taken channel by channel (the last for the rest)")
      ->delimiter(',')
      ->check(CLI::IsMember({"h264", "mjpeg"}))
      ->capture_default_str();
  lApp.add_option("--size", o.Size, "picture size WxH")->capture_default_str();
  lApp.add_option("--rate", o.Rate, "frames per second")->capture_default_str()->check(CLI::Range(1, 120));
  lApp.add_option("--exit-after", o.ExitAfter, "stop after S seconds")->check(CLI::Range(1, 86400));
  try {
    lApp.parse(argc, argv);
    const size_t x = o.Size.find('x');
    // ValidationError is a ParseError, so a bad size reaches the same handler and exit status 2 as
    // the errors CLI11 finds itself.
    if (x == std::string::npos || std::sscanf(o.Size.c_str(), "%dx%d", &o.Width, &o.Height) != 2 ||
        o.Width < 16 || o.Height < 16 || o.Width > 4096 || o.Height > 4096)
      throw CLI::ValidationError("--size", "invalid value '" + o.Size + "'");
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is a ParseError too, so its handler has to stand first, or --help would exit
    // with status 2.
    std::cout << lApp.help();
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    std::cerr << "rtsp_sim: " << e.what() << "\nTry 'rtsp_sim --help'.\n";
    std::exit(2);
  }
  return o;
}

// endl flushes each line; a program reading stdout through a pipe would otherwise wait until the
// buffer filled.
void Print(const std::string& lLine) { std::cout << lLine << std::endl; }

// Each buffer of the pattern carries its number into the overlay's text.
GstPadProbeReturn CountFrame(GstPad*, GstPadProbeInfo*, gpointer lOverlay) {
  // The probe runs before the buffer leaves the source's pad, so the text set here is drawn into
  // this same buffer: the first one of channel 1 shows "ch1 frame 1".
  auto* lElement = static_cast<GstElement*>(lOverlay);
  auto* lCount = static_cast<guint64*>(g_object_get_data(G_OBJECT(lElement), "frames"));
  ++*lCount;
  const char* lChannel = static_cast<const char*>(g_object_get_data(G_OBJECT(lElement), "channel"));
  gchar* lText = g_strdup_printf("%s frame %" G_GUINT64_FORMAT, lChannel, *lCount);
  g_object_set(lElement, "text", lText, nullptr);
  // The overlay keeps its own copy of the text, so this one is released for every frame.
  g_free(lText);
  return GST_PAD_PROBE_OK;
}

// Finds the elements by the names Pipeline gives them. If src or ovl is renamed there, the media
// still plays but without its frame text.
void MediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* lMedia, gpointer lChannel) {
  GstElement* lBin = gst_rtsp_media_get_element(lMedia);
  GstElement* lSource = gst_bin_get_by_name_recurse_up(GST_BIN(lBin), "src");
  GstElement* lOverlay = gst_bin_get_by_name_recurse_up(GST_BIN(lBin), "ovl");
  if (lSource && lOverlay) {
    // The counter and the channel name belong to the overlay and are freed with it. As every media
    // has its own overlay, its count starts at zero.
    g_object_set_data_full(G_OBJECT(lOverlay), "frames", g_new0(guint64, 1), g_free);
    g_object_set_data_full(G_OBJECT(lOverlay), "channel", g_strdup(static_cast<const char*>(lChannel)),
                           g_free);
    GstPad* lPad = gst_element_get_static_pad(lSource, "src");
    gst_pad_add_probe(lPad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, lOverlay, nullptr);
    gst_object_unref(lPad);
  }
  // The getters above returned references of their own, which are given back here.
  if (lSource) gst_object_unref(lSource);
  if (lOverlay) gst_object_unref(lOverlay);
  gst_object_unref(lBin);
}

void ClientConnected(GstRTSPServer*, GstRTSPClient* lClient, gpointer) {
  GstRTSPConnection* lConnection = gst_rtsp_client_get_connection(lClient);
  const char* lAddress = lConnection ? gst_rtsp_connection_get_ip(lConnection) : "";
  Print(std::string(R"({"event":"client","address":")") + (lAddress ? lAddress : "") + "\"}");
}

gboolean Quit(gpointer lLoop) {
  g_main_loop_quit(static_cast<GMainLoop*>(lLoop));
  return G_SOURCE_REMOVE;
}

// The RTSP server looks for payloaders named pay0, pay1 and so on, so both branches must keep the
// name pay0; the enclosing parentheses make the description a bin.
std::string Pipeline(const TOptions& o, const std::string& lCodec, int lChannel) {
  // Distinct patterns tell the channels apart on the screen.
  static const char* kPatterns[] = {"smpte", "smpte75", "pinwheel", "spokes", "colors", "checkers-8"};
  // Channels count from 1 and the patterns repeat after six, so channel 7 looks like channel 1.
  const std::string lPattern = kPatterns[(lChannel - 1) % 6];
  // The font grows with the picture: height 240 gives 15 points, and anything below 144 gets the
  // minimum of 8.
  std::string p =
      "( videotestsrc name=src is-live=true pattern=" + lPattern +
      " ! video/x-raw,width=" + std::to_string(o.Width) + ",height=" + std::to_string(o.Height) +
      ",framerate=" + std::to_string(o.Rate) + "/1" + " ! textoverlay name=ovl font-desc=\"Sans " +
      std::to_string(std::max(8, o.Height / 16)) +
      "\" valignment=top halignment=left shaded-background=true ! videoconvert ! video/x-raw,format=I420";
  if (lCodec == "mjpeg") {
    p += " ! jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26 )";
  } else {
    // One slice a picture: the payloader's parameter sets in front of every
    // slice of a key frame would otherwise stand between slices of one
    // picture, which H.264 does not allow.
    const int lKbps = std::max(500, o.Width * o.Height * o.Rate / 12000);
    // The bitrate follows the pixel rate with a floor of 500: 320x240 at 25 works out at 160 and
    // is raised, 1920x1080 at 25 gives 4320. Parse's limits keep the product inside an int, at
    // most 4096 * 4096 * 120 = 2013265920. A key-int-max equal to the rate puts a key frame into
    // every second of video.
    p += " ! x264enc tune=zerolatency sliced-threads=false speed-preset=ultrafast key-int-max=" +
         std::to_string(o.Rate) + " bitrate=" + std::to_string(lKbps) +
         " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions o = Parse(argc, argv);
  gst_init(nullptr, nullptr);
  for (const char* lElement :
       {"videotestsrc", "textoverlay", "x264enc", "jpegenc", "rtph264pay", "rtpjpegpay"}) {
    // The launch lines are parsed only when a client asks for a channel, so a missing plug-in is
    // looked for here, where it can still stop the start.
    GstElementFactory* f = gst_element_factory_find(lElement);
    if (!f) {
      std::cerr << "rtsp_sim: the GStreamer element " << lElement
                << " is missing (gstreamer1.0-plugins-base/good/ugly, gstreamer1.0-x)\n";
      return 1;
    }
    gst_object_unref(f);
  }
  GMainLoop* lLoop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* lServer = gst_rtsp_server_new();
  gst_rtsp_server_set_address(lServer, o.Address.c_str());
  gst_rtsp_server_set_service(lServer, std::to_string(o.Port).c_str());
  GstRTSPMountPoints* lMounts = gst_rtsp_server_get_mount_points(lServer);
  std::vector<std::string> lCodecs;
  for (int c = 1; c <= o.Channels; ++c) {
    // With h264,mjpeg and four channels the indexes are 0, 1, 1, 1, so channels 2 to 4 are all
    // mjpeg.
    const std::string lCodec = o.Codecs[std::min<size_t>(static_cast<size_t>(c - 1), o.Codecs.size() - 1)];
    lCodecs.push_back(lCodec);
    GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(f, Pipeline(o, lCodec, c).c_str());
    // Unshared media gives each client its own pipeline, hence its own frame count.
    gst_rtsp_media_factory_set_shared(f, FALSE);
    // The handler gets its own copy of the channel name, since the temporary string dies with this
    // statement; the closure frees the copy when the signal is disconnected.
    g_signal_connect_data(f, "media-configure", G_CALLBACK(MediaConfigure),
                          g_strdup(("ch" + std::to_string(c)).c_str()),
                          reinterpret_cast<GClosureNotify>(+[](gpointer d, GClosure*) { g_free(d); }),
                          static_cast<GConnectFlags>(0));
    // The mount points take over the reference to f, so it is not released here.
    gst_rtsp_mount_points_add_factory(lMounts, ("/live/ch" + std::to_string(c)).c_str(), f);
  }
  g_object_unref(lMounts);
  g_signal_connect(lServer, "client-connected", G_CALLBACK(ClientConnected), nullptr);
  if (gst_rtsp_server_attach(lServer, nullptr) == 0) {
    std::cerr << "rtsp_sim: cannot listen on " << o.Address << ":" << o.Port << "\n";
    return 1;
  }
  // With port 0 the system picks the port during attach, so the real number can be read only now.
  const int lPort = gst_rtsp_server_get_bound_port(lServer);
  std::string lChannels;
  for (int c = 1; c <= o.Channels; ++c)
    lChannels += std::string(c > 1 ? "," : "") + R"({"channel":)" + std::to_string(c) + R"(,"codec":")" +
                 lCodecs[static_cast<size_t>(c - 1)] + R"(","url":"rtsp://)" + o.Address + ":" +
                 std::to_string(lPort) + "/live/ch" + std::to_string(c) + "\"}";
  // Printed after the attach, so a client may connect as soon as it reads this line.
  Print(R"({"event":"ready","port":)" + std::to_string(lPort) + R"(,"size":")" + std::to_string(o.Width) +
        "x" + std::to_string(o.Height) + R"(","rate":)" + std::to_string(o.Rate) + R"(,"channels":[)" +
        lChannels + "]}");
  // GLib calls Quit from the main loop and not inside the signal handler, so the code after
  // g_main_loop_run still gets to run.
  g_unix_signal_add(SIGTERM, Quit, lLoop);
  g_unix_signal_add(SIGINT, Quit, lLoop);
  if (o.ExitAfter > 0) g_timeout_add_seconds(static_cast<guint>(o.ExitAfter), Quit, lLoop);
  g_main_loop_run(lLoop);
  Print(R"({"event":"stopped"})");
  g_object_unref(lServer);
  g_main_loop_unref(lLoop);
  return 0;
}

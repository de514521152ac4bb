/*
 * Builds the text and bytes of one device event. EventDocument turns an event into XML, passing
 * the variable texts through Element and so through Escape, and MultipartBody then wraps that
 * document and the images as form parts. The boundary given to MultipartBody must also go to
 * MultipartContentType, or the receiver cannot split the body. The functions share no state, so
 * several threads may call them at once.
 */
#include "EventPost.hpp"

#include <chrono>
#include <stdexcept>

#include <date/date.h>

namespace device_sim {

namespace {

// Works byte by byte, so UTF-8 sequences pass through unchanged.
std::string Escape(const std::string& lText) {
  std::string lOut;
  for (char c : lText) {
    switch (c) {
      case '&': lOut += "&amp;"; break;
      case '<': lOut += "&lt;"; break;
      case '>': lOut += "&gt;"; break;
      case '"': lOut += "&quot;"; break;
      default: lOut += c;
    }
  }
  return lOut;
}

std::string Element(const char* lName, const std::string& lText) {
  return std::string("<") + lName + ">" + Escape(lText) + "</" + lName + ">";
}

// Keeps empty parts, so positions stay meaningful: "Ann//staff" gives "Ann", "" and "staff", and
// an empty text gives one empty part.
std::vector<std::string> Split(const std::string& lText, char lSeparator) {
  std::vector<std::string> lParts;
  std::string::size_type lStart = 0;
  for (;;) {
    const auto lAt = lText.find(lSeparator, lStart);
    lParts.push_back(lText.substr(lStart, lAt == std::string::npos ? std::string::npos : lAt - lStart));
    if (lAt == std::string::npos) return lParts;
    lStart = lAt + 1;
  }
}

std::string Object(const std::string& lType, const std::string& lText) {
  if (lType == "LPR" || lType == "lpr") return Element("lpText", lText);
  if (lType == "FR" || lType == "fr") {
    std::vector<std::string> f = Split(lText, '/');
    // Pads missing fields with empty texts and drops extra ones, so that f[0] to f[3] exist:
    // "Ann/30" gives empty groupName and gender elements.
    f.resize(4);
    return "<face>" + Element("name", f[0]) + Element("age", f[1]) + Element("groupName", f[2]) +
           Element("gender", f[3]) + "</face>";
  }
  return Element("class", lText);
}

// The millisecond precision of this type makes %S print the fraction, as in "00.123".
date::sys_time<std::chrono::milliseconds> TimePoint(int64_t lUtcMs) {
  return date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(lUtcMs));
}

}  // namespace

std::string EventDocument(const TEventPost& e) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<event>";
  if (e.Time) s += Element("time", *e.Time);
  s += Element("host", e.Host) + Element("type", e.Type) + Element("channel", e.Channel);
  if (!e.Zone.empty()) s += "<zone>" + Element("id", e.Zone) + "</zone>";
  if (e.Counter)
    s += "<counter>" + Element("id", e.Counter->Id) + Element("name", e.Counter->Name) +
         Element("value", e.Counter->Value) + "</counter>";
  if (e.ObjectCount) s += Element("objectCount", std::to_string(*e.ObjectCount));
  if (!e.Objects.empty()) {
    s += "<objectList>";
    for (const auto& o : e.Objects) s += "<object>" + Object(e.Type, o) + "</object>";
    s += "</objectList>";
  }
  return s + "</event>\n";
}

std::string IsoUtcText(int64_t lUtcMs) { return date::format("%FT%TZ", TimePoint(lUtcMs)); }

std::string ImageFileName(TNameForm lForm, int64_t lUtcMs) {
  if (lForm == TNameForm::Unix) return std::to_string(lUtcMs) + ".jpg";
  return date::format("%Y%m%dT%H%M%S", TimePoint(lUtcMs)) + "Z.jpg";
}

std::string MultipartBody(const std::string& lBoundary, const std::string& lEventDocument,
                          const std::vector<TImagePart>& lImages) {
  std::string s;
  size_t lSize = lEventDocument.size() + 256;
  // 256 bytes a part leave room for the boundary and headers; a longer header only costs a
  // reallocation.
  for (const auto& i : lImages) lSize += i.Data.size() + 256;
  s.reserve(lSize);
  s += "--" + lBoundary +
       "\r\nContent-Disposition: form-data; name=\"event\"\r\nContent-Type: text/xml\r\n\r\n";
  s += lEventDocument;
  // This line break belongs to the next boundary, not to the part's data.
  s += "\r\n";
  for (const auto& i : lImages) {
    s += "--" + lBoundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + i.FileName +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n";
    s += i.Data;
    s += "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body.
  s += "--" + lBoundary + "--\r\n";
  return s;
}

std::string MultipartContentType(const std::string& lBoundary) {
  return "multipart/form-data; boundary=" + lBoundary;
}

}  // namespace device_sim

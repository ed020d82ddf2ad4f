// The scenario zq7sim plays without a file: a realistic evening on a phone's VPU.

#include "reading/ScenarioParser.h"

namespace zq7tool {

// Supplies the scenario as JSON text rather than as built objects, so it has the same form as a
// scenario file and must go through a parser before it can be played. The string is a
// function-local static: it is built on the first call, once even if threads race, and each call
// returns a reference to that same object, so callers need not copy it.
const std::string& builtInScenarioText() {
    // The json delimiter lets the text hold quotes and parentheses unescaped.
    static const std::string text = R"json({
  "name": "4K60 playback, 1080p30 camera recording and a video call",
  "description": "A 4K60 AV1 stream plays for a minute and pauses for 8 s; the camera records 1080p30 H.264; a 720p30 video call decodes VP9 and encodes H.264. The stream steps its bitrate down at 32 s and the VPU is reset at 40 s.",
  "duration": 60,
  "vpu": { "cores": 2, "dynamicClockScaling": false },
  "sessions": [
    { "name": "playback-4k", "kind": "decoder", "codec": "av1",
      "width": 3840, "height": 2160, "fps": 60, "bitrateKbps": 40000,
      "start": 0, "stop": 60,
      "idle": [ { "from": 20, "to": 28 } ],
      "bitrateChanges": [ { "at": 32, "bitrateKbps": 12000 } ] },
    { "name": "camera-1080p", "kind": "encoder", "codec": "h264",
      "width": 1920, "height": 1080, "fps": 30, "bitrateKbps": 17000,
      "start": 5, "stop": 50 },
    { "name": "call-decode", "kind": "decoder", "codec": "vp9",
      "width": 1280, "height": 720, "fps": 30, "bitrateKbps": 2500,
      "start": 12, "stop": 55 },
    { "name": "call-encode", "kind": "encoder", "codec": "h264",
      "width": 1280, "height": 720, "fps": 30, "bitrateKbps": 2000,
      "start": 12, "stop": 55 }
  ],
  "events": [
    { "at": 25, "type": "report" },
    { "at": 40, "type": "reset", "reason": "vcore watchdog timeout" }
  ]
}
)json";
    return text;
}

}  // namespace zq7tool

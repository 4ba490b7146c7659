// The reference host: drives the plug-in library from outside, through the
// binary interface alone (it includes the interface declarations, never the
// framework's classes).
//
//   PluginList   parsePluginList(xml)            plug-in list model (plugin_list.h)
//   Library      Library lib(OSTRA_PLUGIN_PATH)  export, factory, list (library.h)
//   AudioModule  AudioModule m(lib, "Id")        one audio-side instance (audio_module.h)
//   Records      Records rec(m)                  what it sends back, kept for reading (records.h)
//   Graph        g.connect(a, out, b, in)        modules wired together, in dependency order (graph.h)
//
// A test through the built library:
//
//   ostra::host::Library lib(OSTRA_PLUGIN_PATH);
//   ostra::host::AudioModule m(lib, "qv midi on off");
//   ostra::host::Records rec(m);
//   m.queueInt(3, 1);                 // "On" := 1 in the next block, offset 0
//   m.queueMidi(0, {0x90, 60, 100}, 4);
//   m.processBlock(16);               // first block also delivers the defaults
//   EXPECT_EQ(rec.midiOut(1).size(), 1u);
//
// A unit test hosting a test-only class in-process:
//
//   auto info = ostra::host::parsePluginList(R"(<PluginList><Plugin id="T"><Audio>
//       <Pin id="0" name="In" datatype="int" /></Audio></Plugin></PluginList>)").plugins[0];
//   ostra::host::AudioModule m(gmpi::createModule<MyTestModule>(), info);
//   m.processBlock(8);
//
// Sample rate, settle count, block size, base folder and whether the first
// block delivers defaults are HostSettings, given at construction (or changed
// through settings() before activate).
#pragma once

#include "host/audio_module.h"
#include "host/graph.h"
#include "host/library.h"
#include "host/plugin_list.h"
#include "host/records.h"

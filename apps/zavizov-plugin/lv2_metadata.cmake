# cmake -D bundle=DIR -P lv2_metadata.cmake: mends the metadata JUCE wrote into the LV2
# bundle DIR so that hosts list the plugin as a MIDI plugin.
file(READ "${bundle}/dsp.ttl" dsp)
string(REPLACE "\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:MIDIPlugin ;\n" dsp "${dsp}")
file(WRITE "${bundle}/dsp.ttl" "${dsp}")

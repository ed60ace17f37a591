# cmake -D bundle=DIR -P lv2_metadata.cmake: mends the metadata JUCE wrote into the LV2
# bundle DIR: hosts list the plugin among MIDI plugins, and the vocabularies' own
# definitions (sord_validate with lv2-dev's schemas) find nothing wrong in it.
file(READ "${bundle}/dsp.ttl" dsp)
# JUCE names every plugin that is no synthesiser a generic one; doap's properties on it
# need it to be a doap:Project too.
string(REGEX REPLACE "\n\ta lv2:Plugin[^;\n]*;\n" "\n\ta lv2:Plugin , lv2:MIDIPlugin , doap:Project ;\n" dsp
       "${dsp}")
# Port properties belong to ports: JUCE also gives them to its parameters (one tab deep,
# where the ports' own stand two tabs deep). Their scale points still list the choices.
string(REGEX REPLACE "\n\tlv2:portProperty [^\n]*;" "" dsp "${dsp}")
# Without a maintainer's address JUCE writes an empty one, which reads as the file's own.
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp "${dsp}")
file(WRITE "${bundle}/dsp.ttl" "${dsp}")

# The one nameless program JUCE lists as a preset uses a state property it defines nowhere;
# the editor's entry after the plugin's stays.
file(READ "${bundle}/manifest.ttl" manifest)
string(REGEX REPLACE "<[^>\n]*>\n\ta pset:Preset ;\n[^\n]*\n[^\n]*\n\tstate:state [^\n]*\n\n?" ""
       manifest "${manifest}")
file(WRITE "${bundle}/manifest.ttl" "${manifest}")

# The editor's metadata: JUCE lists the feature that forbids resizing among the interfaces
# the editor offers (it is none, and the editor can be resized), and the options interface
# among the features it asks of a host (it is an interface the editor offers, listed there).
if(EXISTS "${bundle}/ui.ttl")
  file(READ "${bundle}/ui.ttl" editor)
  string(REPLACE "\t\tui:noUserResize ,\n" "" editor "${editor}")
  string(REGEX REPLACE "(lv2:optionalFeature[^;]*)\t\topts:interface ,\n" "\\1" editor "${editor}")
  file(WRITE "${bundle}/ui.ttl" "${editor}")
endif()

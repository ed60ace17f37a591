# cmake -D bundle=DIR -D uri=PLUGIN_URI -P lv2_metadata.cmake: mends the metadata JUCE wrote
# into the LV2 bundle DIR: hosts list the plugin among MIDI plugins, show its parameters as
# what they are (whole numbers, named choices with the values they send), list its presets,
# and the vocabularies' own definitions (sord_validate with the LV2 schemas) find nothing
# wrong in it.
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

# A parameter's scale points carry the values a host sends for them, within its range: JUCE
# writes the 0..1 fractions it keeps inside, so that a host's "B flat" would be read as the
# first choice. Each of our choices counts up from 0 by one, so the k-th point's value is k.
# (The text is split into its paragraphs, as a list: its own semicolons and brackets, which
# a list would read, stand aside first.)
string(REPLACE ";" "<semicolon>" dsp "${dsp}")
string(REPLACE "[" "<open>" dsp "${dsp}")
string(REPLACE "]" "<close>" dsp "${dsp}")
string(REPLACE "\n\n" ";" paragraphs "${dsp}")
set(mended "")
foreach(paragraph IN LISTS paragraphs)
  set(rest "${paragraph}")
  set(done "")
  foreach(k RANGE 0 999)
    string(FIND "${rest}" "rdf:value " at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR after "${at} + 10")
    string(SUBSTRING "${rest}" 0 ${after} head)
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(REGEX REPLACE "^[^ \n]+" "${k}" rest "${rest}")
    string(APPEND done "${head}")
  endforeach()
  list(APPEND mended "${done}${rest}")
endforeach()
list(JOIN mended "\n\n" dsp)
string(REPLACE "<semicolon>" ";" dsp "${dsp}")
string(REPLACE "<open>" "[" dsp "${dsp}")
string(REPLACE "<close>" "]" dsp "${dsp}")

# Whole numbers and switches, by the type of value a host sends: seed, length and key are
# integers (a host then offers no fractions), the switches booleans.
foreach(parameter IN ITEMS seed bars key)
  string(REGEX REPLACE "(plug:${parameter}\n[^.]*rdfs:range )atom:Float" "\\1atom:Int" dsp "${dsp}")
endforeach()
foreach(parameter IN ITEMS humanised midithrough form performance follow)
  string(REGEX REPLACE "(plug:${parameter}\n[^.]*rdfs:range )atom:Float" "\\1atom:Bool" dsp "${dsp}")
endforeach()
file(WRITE "${bundle}/dsp.ttl" "${dsp}")

# JUCE's presets name each program by a state property of its own, which it defines nowhere.
file(READ "${bundle}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${uri}:Program>\n\ta rdf:Property" defined)
if(defined EQUAL -1)
  string(REPLACE "@prefix xsd:" "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n@prefix xsd:" manifest "${manifest}")
  string(APPEND manifest "<${uri}:Program>\n\ta rdf:Property ;\n\trdfs:label \"preset number\" ;\n"
         "\trdfs:range xsd:int .\n")
endif()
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

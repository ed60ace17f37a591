-- The plugin in an Ardour session, run by ardour-lua with no audio hardware: a MIDI track
-- holding the plugin and, after it, the test's logger; a tempo map of 120, then 97 from bar
-- 3, then 150 from bar 9 (4/4); the transport rolled from bar 1 until STOP_SAMPLE and
-- stopped. Prints each event the logger kept as "logged SAMPLE STATUS DATA1 DATA2" and the
-- sample the transport stopped at as "stopped SAMPLE".
-- Environment: SESSION_DIR (a new folder), STOP_SAMPLE, PLUGIN_URI; LV2_PATH finds the plugin.

local function fail (message)
	print ("error " .. message)
	os.exit (1)
end

local function wait_until (done, seconds, what)
	local waited = 0
	while not done () do
		if waited > seconds * 100 then fail ("timed out waiting until " .. what) end
		ARDOUR.LuaAPI.usleep (10000)
		waited = waited + 1
	end
end

local rate = 48000
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () then fail ("no Dummy backend") end
-- The test compares the transport's own samples, never the clock: it may run ahead of time.
backend:set_driver ("10x Speed")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (256)
if AudioEngine:start (false) ~= 0 then fail ("the engine does not start") end
if not create_session (os.getenv ("SESSION_DIR"), "zavizov", rate) then fail ("no session") end

local midi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
local tracks = Session:new_midi_track (midi, midi, false, ARDOUR.PluginInfo (), nil, nil, 1,
	"zavizov", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if tracks:size () ~= 1 then fail ("no MIDI track") end
local track = tracks:front ()

local plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("PLUGIN_URI"), ARDOUR.PluginType.LV2, "")
if plugin:isnil () then fail ("Ardour does not find the plugin " .. os.getenv ("PLUGIN_URI")) end
if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot add the plugin") end
local logger = ARDOUR.LuaAPI.new_luaproc (Session, "zavizov test logger")
if logger:isnil () then fail ("Ardour does not find the logger script") end
if track:add_processor_by_index (logger, 1, nil, true) ~= 0 then fail ("cannot add the logger") end

local map = Temporal.TempoMap.write_copy ()
local quarter = Temporal.ticks_per_beat
map:set_tempo (Temporal.Tempo (120, 120, 4), Temporal.timepos_t (0))
map:set_tempo (Temporal.Tempo (97, 97, 4), Temporal.timepos_t.from_ticks (quarter * 8))
map:set_tempo (Temporal.Tempo (150, 150, 4), Temporal.timepos_t.from_ticks (quarter * 32))
Temporal.TempoMap.update (map)
map = nil

local memory = logger:to_insert ():plugin (0):to_luaproc ():shmem ()
-- Waits for `cycles` more process cycles of the track: counted, not timed, so that a slow
-- machine only makes the wait longer.
local function wait_cycles (cycles, what)
	local from = memory:atomic_get_int (1)
	wait_until (function () return memory:atomic_get_int (1) >= from + cycles end, 120, what)
end

Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop,
	ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return Session:transport_sample () == 0 end, 10, "located at 0")
-- Stopped cycles, so that the plugin has its piece before the roll.
wait_cycles (16, "the track ran stopped")

local stop_at = tonumber (os.getenv ("STOP_SAMPLE"))
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return Session:transport_sample () >= stop_at end, 600, "rolled")
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return not Session:transport_rolling () end, 10, "stopped")
-- Stopped cycles, in which the plugin ends its sounding notes.
wait_cycles (16, "the track ran after the stop")
print ("stopped " .. Session:transport_sample ())

local count = memory:atomic_get_int (0)
local kept = memory:to_int (2):array ()
print ("count " .. count)
-- The logger keeps at most its capacity: a larger count shows events lost.
for i = 0, math.min (count, 40000) - 1 do
	local at = i * 4
	print (string.format ("logged %d %d %d %d", kept[at + 1], kept[at + 2], kept[at + 3], kept[at + 4]))
end
close_session ()

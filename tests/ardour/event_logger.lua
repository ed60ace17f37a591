ardour {
	["type"]    = "dsp",
	name        = "zavizov test logger",
	category    = "Utility",
	license     = "MIT",
	author      = "the zavizov authors",
	description = [[Passes MIDI through and keeps each event with the transport's sample at which it
passes, for the plugin's Ardour test to read after the run.]]
}

-- Shared memory: [0] the number of events kept, [1] the cycles run, then four integers per event:
-- the transport's sample, status, data 1, data 2. Events past the capacity are counted
-- but not kept, so that an overflow shows as a count larger than the capacity.
local capacity = 40000

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	self:shmem():allocate(2 + capacity * 4)
	self:shmem():atomic_set_int(0, 0)
	self:shmem():atomic_set_int(1, 0)
end

function dsp_run (_, _, n_samples)
	local memory = self:shmem()
	local count = memory:atomic_get_int(0)
	local kept = memory:to_int(2):array()
	-- The transport's position at the start of this cycle; stopped, it stays where it stopped.
	local start = Session:transport_sample()
	for _, event in ipairs(midiin) do
		if count < capacity then
			local data = event["data"]
			local at = count * 4
			-- An event's time counts from 1 at the cycle's first sample.
			kept[at + 1] = start + event["time"] - 1
			kept[at + 2] = data[1] or 0
			kept[at + 3] = data[2] or 0
			kept[at + 4] = data[3] or 0
		end
		count = count + 1
	end
	memory:atomic_set_int(0, count)
	memory:atomic_set_int(1, memory:atomic_get_int(1) + 1)
	midiout = midiin
end

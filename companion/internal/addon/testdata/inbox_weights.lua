-- Written by the Quorvane companion. Do not edit:
-- this file is replaced every ten minutes.
QuorvaneInbox = {
	["format"] = 2,
	["generated_at"] = "2025-03-01T17:04:05Z",
	["accepts"] = {
		"raid_answer",
	},
	["messages"] = {
		{
			["type"] = "weights",
			["spec"] = "fury",
			["weights"] = {
				{ ["stat"] = "str", ["weight"] = 2 },
				{ ["stat"] = "crit", ["weight"] = 0.001 },
			},
			["caps"] = {
				"hit 9%",
			},
			["dps_per_point"] = 0,
		},
	},
}

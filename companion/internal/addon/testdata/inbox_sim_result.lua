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
			["type"] = "sim_result",
			["spec"] = "fury",
			["dps"] = 1234.568,
			["error"] = 12,
			["generated_at"] = "2025-03-01T17:00:00Z",
			["slots"] = {
				{ ["slot"] = "head", ["item_id"] = 1, ["delta"] = -3.5 },
			},
		},
	},
}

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
			["type"] = "last_raid",
			["report_id"] = "r1",
			["date"] = "2025-02-28",
			["zone"] = "Molten Core",
			["zone_key"] = "mc",
			["bosses"] = {
				{
					["name"] = "Lucifron",
					["percentile"] = 97,
					["biggest_loss"] = "Curse",
					["loss_seconds"] = 4,
					["deaths"] = 1,
					["consumables_missed"] = { "Flask", "Food" },
				},
				{
					["name"] = "Magmadar",
					["percentile"] = 50,
					["loss_seconds"] = 0,
					["deaths"] = 0,
					["consumables_missed"] = {},
				},
			},
		},
	},
}

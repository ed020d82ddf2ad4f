-- The firmware engine figures of a trace, for scripts/trace-report.sh: one row per engine track
-- ('track') and per stage of a track ('stage'). An engine track is a thread track with slices
-- ("PreProc", "VCoreIdc1", "VCoreIdc2" of each codec instance); a stage is the part of a slice's
-- name before "(<record id>)". Times in ns. Percentiles are by nearest rank.
-- A track whose records belong to a session zq7sim named (a counter track "session N: ..." for
-- the record ids N x 1000000 + frame) gives N and the rest of that name in its 'track' row (c,
-- and the stage column); 0 and '' otherwise.
-- And what tells whether the trace is whole: the importer's trace type ('trace_type'), its
-- statistics of lost or wrong data and of packets it skipped ('problem': name, idx, value,
-- severity), and the slices never ended ('unended').

DROP VIEW IF EXISTS zq7_engine_slice;
CREATE VIEW zq7_engine_slice AS
SELECT
  s.track_id,
  t.name AS thread,
  t.tid AS tid,
  s.ts,
  s.dur,
  s.depth,
  CASE WHEN instr(s.name, '(') > 0 THEN substr(s.name, 1, instr(s.name, '(') - 1)
       ELSE s.name END AS stage,
  CASE WHEN instr(s.name, '(') > 0 AND s.name LIKE '%)'
       THEN substr(s.name, instr(s.name, '(') + 1, length(s.name) - instr(s.name, '(') - 1)
  END AS record
FROM slice s
JOIN thread_track tt ON s.track_id = tt.id
JOIN thread t USING (utid);

WITH
  window AS (SELECT MIN(ts) AS start_ts, MAX(ts + dur) AS end_ts FROM zq7_engine_slice),
  session AS (
    SELECT CAST(substr(name, 9, instr(name, ':') - 9) AS INT) AS number,
           substr(name, instr(name, ':') + 2) AS named
    FROM track WHERE name GLOB 'session [0-9]*: ?*'),
  track_session AS (
    SELECT track_id, MAX(number) AS number, MAX(named) AS named
    FROM (SELECT track_id, MIN(CAST(record AS INT)) / 1000000 AS number
          FROM zq7_engine_slice WHERE record GLOB '[0-9]*' GROUP BY track_id)
    JOIN session USING (number)
    GROUP BY track_id),
  ranked AS (
    SELECT track_id, thread, tid, stage, dur,
           ROW_NUMBER() OVER (PARTITION BY track_id, stage ORDER BY dur) AS rn,
           COUNT(*) OVER (PARTITION BY track_id, stage) AS n
    FROM zq7_engine_slice
    WHERE dur > 0)
SELECT 'trace_type' AS kind, '' AS thread, 0 AS tid, IFNULL(str_value, '') AS stage,
       0 AS a, 0 AS b, 0 AS c, 0 AS d, '' AS e
FROM metadata WHERE name = 'trace_type'
UNION ALL
SELECT 'problem', name, 0, IFNULL(CAST(idx AS TEXT), ''), value, 0, 0, 0, severity
FROM stats
WHERE value > 0 AND (severity IN ('error', 'data_loss') OR name LIKE 'packet_skipped%')
UNION ALL
SELECT 'unended', '', 0, '', COUNT(*), 0, 0, 0, '' FROM slice WHERE dur = -1
UNION ALL
SELECT 'window', '' AS thread, 0 AS tid, '' AS stage,
       start_ts AS a, end_ts - start_ts AS b, 0 AS c, 0 AS d, 0 AS e
FROM window WHERE start_ts IS NOT NULL
UNION ALL
SELECT 'track', e.thread, e.tid, IFNULL(MAX(ns.named), ''),
       SUM(CASE WHEN e.depth = 0 AND e.dur > 0 THEN e.dur ELSE 0 END),
       COUNT(DISTINCT e.record), IFNULL(MAX(ns.number), 0), 0, e.track_id
FROM zq7_engine_slice e LEFT JOIN track_session ns USING (track_id) GROUP BY e.track_id
UNION ALL
SELECT 'stage', thread, tid, stage,
       MAX(n),
       MIN(CASE WHEN rn >= (50 * n + 99) / 100 THEN dur END),
       MIN(CASE WHEN rn >= (95 * n + 99) / 100 THEN dur END),
       MAX(dur), track_id
FROM ranked GROUP BY track_id, stage
ORDER BY kind DESC, thread, tid, stage;

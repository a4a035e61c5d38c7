// The npm graphql-sse client in distinct-connections mode (one POST per subscription) against the
// practice "/graphql-sse". Usage: node graphql_sse_node.cjs MODULES_DIR URL
// Prints one line per step: the ticks each subscription saw and how it ended.
const [modules, url] = process.argv.slice(2);
const { createClient } = require(`${modules}/graphql-sse`);

const client = createClient({ url, singleConnection: false, retryAttempts: 0 });

function run(payload, stopAfter) {
  return new Promise((resolve) => {
    const ticks = [];
    const stop = client.subscribe(payload, {
      next: (v) => {
        ticks.push(v.data.tick);
        if (ticks.length === stopAfter) {
          stop();
          resolve(`${ticks.join(',')} stopped`);
        }
      },
      error: (e) => resolve(`${ticks.join(',')} error ${e instanceof Error ? e.message : JSON.stringify(e)}`),
      complete: () => resolve(`${ticks.join(',')} complete`),
    });
  });
}

async function main() {
  const tick = 'subscription { tick }';
  console.log('finite', await run({ query: tick, variables: { count: 3, intervalMs: 0 } }));
  console.log('endless', await run({ query: tick, variables: { count: 0, intervalMs: 5 } }, 2));
  const [a, b] = await Promise.all([run({ query: tick, variables: { count: 2, intervalMs: 10 } }),
                                    run({ query: tick, variables: { count: 4, intervalMs: 1 } })]);
  console.log('side by side', a, '|', b);
  console.log('refused', await run({ query: 'subscription { boom }' }));
}
main().then(() => client.dispose(), (e) => { console.log('failed', e.stack || e); process.exitCode = 1; });
